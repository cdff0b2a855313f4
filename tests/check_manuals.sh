#!/bin/sh
# The manual pages name what the programs take: d10tool's NAME line every
# command its help lists, and each librarian's SYNOPSIS every option its
# help's usage lines give.
#   check_manuals.sh SOURCE_DIR BIN_DIR
set -eu
source=$1
bin=$2
status=0
fail() { echo "$*"; status=1; }

# The NAME section's text (the line after .SH NAME), roff escapes removed.
name_line=$(sed -n '/^\.SH NAME/{n;p;q}' "$source/man/d10tool.1" | sed 's/\\-/-/g')
commands=$("$bin/d10tool" --help | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "d10tool --help lists no commands"
for c in $commands; do
    [ "$c" = help ] && continue
    echo "$name_line" | grep -qw -- "$c" || fail "d10tool.1 NAME lacks '$c': $name_line"
done

for p in d10orev d10rhythm v10azavo; do
    synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$source/man/$p.1" | sed 's/\\-/-/g')
    options=$("$bin/$p" --help | sed -n '/^Usage:/,/^[^ U]/p' | grep -o -- '--[a-z][a-z-]*' | sort -u)
    [ -n "$options" ] || fail "$p --help gives no options"
    for o in $options; do
        echo "$synopsis" | grep -q -- "$o\\b" || fail "$p.1 SYNOPSIS lacks $o"
    done
done
exit $status

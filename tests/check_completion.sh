#!/bin/bash
# Runs the bash completion, loaded into bash with bash-completion, on a table
# of partial command lines and compares what it offers; then checks that it
# offers every command and option the programs' --help texts name.
#   check_completion.sh SOURCE_DIR BIN_DIR
# Exits 77 (skipped) where bash-completion is not installed.
set -u
source_dir=$1
bin_dir=$2
[ -r /usr/share/bash-completion/bash_completion ] || { echo "bash-completion is not installed"; exit 77; }
PATH=$bin_dir:$PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Loaded as bash-completion loads it: on demand, from its user folder, by the
# program's name.
mkdir -p "$work/user/completions"
for p in d10orev d10rhythm v10azavo d10sim d10tool; do cp "$source_dir/completion/d10.bash" "$work/user/completions/$p"; done
export BASH_COMPLETION_USER_DIR=$work/user
# shellcheck disable=SC1091
. /usr/share/bash-completion/bash_completion
for p in d10orev d10rhythm v10azavo d10sim d10tool; do
    __load_completion "$p" || { echo "bash-completion does not load the completion of $p"; exit 1; }
done
mkdir "$work/files"
cd "$work/files" || exit 1
mkdir sub
printf '\360\103' >a.syx
printf '\360' >B.SYX
printf 'MThd' >song.mid
printf '\363\0\0' >tones.lib
printf '\361\0' >bank
printf '\366' >track
printf '\367\0' >setup
printf 'text' >notes.txt
printf '\365' >old-patterns
: >zero
: >out.db
mkfifo pipe
# A program whose port list has the names ALSA and JACK give: colons and spaces.
mkdir fake
cat >fake/d10tool <<'EOF'
#!/bin/sh
[ "$*" = "--list-midi --names" ] || exit 2
printf '%s\n' sim /dev/snd/midiC1D0 'alsa:Midi Through:Midi Through Port-0 14:0' \
    'alsa:UM-ONE:UM-ONE MIDI 1 20:0' 'jack:system:midi_capture_1'
EOF
chmod +x fake/d10tool

# Splits a command line as bash does for completion: at unescaped blanks, and
# around the word-break characters : and = (each run of them a word).
split_line()
{
    local line=$1 word="" c i
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == '\' ]]; then
            word+=${line:i:2}
            ((i++))
        elif [[ $c == ' ' ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=""
        elif [[ $c == [:=] ]]; then
            [[ -n $word && $word != *[:=] ]] && { COMP_WORDS+=("$word"); word=""; }
            word+=$c
        else
            [[ $word == *[:=] ]] && { COMP_WORDS+=("$word"); word=""; }
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# What the completion offers for LINE (the cursor at its end), sorted, one
# a line.
offered()
{
    local line=$1 registered function
    split_line "$line"
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    registered=$(complete -p "${COMP_WORDS[0]##*/}") || return 1
    function=${registered#*-F }
    function=${function%% *}
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" </dev/null
    if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | sort; fi
}

failed=0
# expect LINE [OFFERED...]: exactly these, in any order.
expect()
{
    local line=$1 got want
    shift
    got=$(offered "$line")
    if (($#)); then want=$(printf '%s\n' "$@" | sort); else want=""; fi
    if [[ $got != "$want" ]]; then
        echo "'$line': offered [$(echo $got)], expected [$(echo $want)]"
        failed=1
    fi
}

commands="list convert backup restore receive verify detect diff send import find show dupes bank forget categorise categories tag fav unfav hide unhide serve help"
inputs="a.syx B.SYX song.mid tones.lib bank track setup old-patterns sub fake"
all_files="a.syx B.SYX song.mid tones.lib bank track setup old-patterns notes.txt zero out.db pipe fake sub"
types="tones patches timbres rhythm-setup patterns track system"

# d10tool's commands and options.
expect "d10tool " $commands
expect "d10tool re" restore receive
expect "d10tool -" --help --version --list-midi --collection
expect "d10tool --list-midi -" --help --version --list-midi --collection --names
expect "d10tool --collection " out.db sub fake
expect "d10tool --collection out.db im" import
expect "d10tool restore --" --midi --device-id --type --verify --only --to --dry-run --partial --help
expect "d10tool receive a.syx --" --midi --wait --keep-partial --help
expect "d10tool find --" --type --in --limit --json --category --fav --hidden --help
expect "d10tool show x --" --type --plot --no-plot --json --help
expect "d10tool help " $commands
expect "d10tool help restore "
expect "d10tool detect "
# Option values.
expect "d10tool convert a.syx --type p" patches patterns
expect "d10tool convert a.syx --type " $types
expect "d10tool convert --type=t" tones timbres track
expect "d10tool backup --device-id 3" 30 31 32
expect "d10tool receive --wait "
expect "d10tool send a.syx --gap "
expect "d10tool find --in "
expect "d10tool restore a.syx --only "
expect "d10tool bank brass --ids "
expect "d10tool bank brass --ids 3fa9c1e07b22 "
expect "d10tool bank brass -o " $all_files
# Files by what each argument takes: library files by their first byte,
# never a FIFO (which would block), an empty file or another file.
expect "d10tool list " $inputs
expect "d10tool list a.syx " $inputs
expect "d10tool list t" tones.lib track
HOME=$work/files expect "d10tool list ~/t" "~/tones.lib" "~/track"
expect "d10tool restore --midi sim --type tones " $inputs
expect "d10tool restore a.syx "
expect "d10tool convert a.syx " $all_files
expect "d10tool convert --type tones a.syx " $all_files
expect "d10tool backup " a.syx B.SYX sub fake
expect "d10tool receive --midi sim " a.syx B.SYX sub fake
expect "d10tool send " a.syx B.SYX sub fake
expect "d10tool verify " $inputs
expect "d10tool show " $inputs
expect "d10tool diff " $inputs
expect "d10tool diff a.syx " $inputs
expect "d10tool import " $all_files
expect "d10tool forget " $all_files
expect "d10tool find brass "
# --midi values from the program itself.
expect "d10tool backup --midi s" sim
expect "d10tool backup --midi au" auto
expect "d10tool backup --midi=s" sim
expect "d10orev --midi s" sim
expect "fake/d10tool backup --midi " auto sim /dev/snd/midiC1D0 'alsa:Midi\ Through:Midi\ Through\ Port-0\ 14:0' \
    'alsa:UM-ONE:UM-ONE\ MIDI\ 1\ 20:0' jack:system:midi_capture_1
expect "fake/d10tool backup --midi /" /dev/snd/midiC1D0
expect "fake/d10tool backup --midi alsa:" 'Midi\ Through:Midi\ Through\ Port-0\ 14:0' 'UM-ONE:UM-ONE\ MIDI\ 1\ 20:0'
expect "fake/d10tool backup --midi alsa:Midi\ Through:M" 'Midi\ Through\ Port-0\ 14:0'
expect "fake/d10tool backup --midi=jack:" system:midi_capture_1
expect "fake/d10tool backup --midi 'alsa:U" 'alsa:UM-ONE:UM-ONE MIDI 1 20:0'   # quoted: left as it stands
expect "fake/d10tool diff a.syx @j" @jack:system:midi_capture_1
expect "fake/d10tool diff @jack:system:m" midi_capture_1
expect "fake/d10tool diff @s" @sim
# The three librarians and the simulator.
expect "d10orev --" --midi --device-id --list-midi --collection --verify --help --version
expect "v10azavo --list-midi --n" --names
expect "d10rhythm --device-id 1" 17 18 19
expect "d10rhythm --collection " out.db sub fake
expect "d10sim --de" --device-id
expect "d10sim --jack "
expect "d10sim --late "

# Every command and option the programs name in --help is completed.
help_options()
{
    sed -n 's/^ \{1,4\}\(-[a-z],\)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p'
}
covers()
{
    local line=$1 option got
    got=" $(offered "$line" | tr '\n' ' ') "
    for option in $2; do
        [[ $got == *" $option "* ]] || { echo "'$line' does not offer $option"; failed=1; }
    done
}
for p in d10orev d10rhythm v10azavo d10sim; do covers "$p --list-midi --" "$("$p" --help | help_options)"; done
covers "d10tool --list-midi --" "$(d10tool --help | help_options)"
tool_commands=$(d10tool --help | sed -n '/^Subcommands:/,$s/^  \([a-z][a-z-]*\) .*/\1/p')
covers "d10tool " "$tool_commands"
for c in $tool_commands; do covers "d10tool $c --" "$(d10tool "$c" --help | help_options)"; done

[ "$failed" -eq 0 ] && echo "completion: every case offered what it should"
exit "$failed"

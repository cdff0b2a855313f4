# bash completion for d10tool, d10orev, d10rhythm, v10azavo and d10sim.
# Installed once under each program's name into bash-completion's
# completions directory; it needs bash-completion's helpers (_init_completion,
# _filedir).

# The words --type takes.
_d10_types="tones patches timbres rhythm-setup patterns track system"

# Adds the --midi values that start with the word being completed: "auto",
# then every port the program lists (--list-midi --names).  $1 is the
# program as typed, $2 a prefix the values get ("@" for diff's ports).  The
# values hold colons and spaces (alsa:Midi Through:Midi Through Port-0 14:0),
# so each is escaped (unless the word was begun with a quote) and what
# precedes the last colon is left out, as bash replaces only the text after
# it.
_d10_midi_values()
{
    local prog=$1 at=${2-} typed v
    __expand_tilde_by_ref prog
    typed=${cur#[\'\"]}
    typed=${typed//\\/}
    local -a values=(auto)
    mapfile -t -O 1 values < <("$prog" --list-midi --names 2>/dev/null)
    local -A seen=()
    for v in "${values[@]}"; do
        [[ -n $v && -z ${seen[$v]-} && $at$v == "$typed"* ]] || continue
        seen[$v]=1
        if [[ $cur == [\'\"]* ]]; then
            COMPREPLY+=("$at$v")   # within quotes, as it stands
        else
            COMPREPLY+=("$(printf '%q' "$at$v")")
        fi
    done
    __ltrim_colon_completions "$cur"
}

# Adds the files a program reads: .syx and .mid files, directories, and
# library files, which may have any name and are known by their first byte
# (the data type, 241 to 247).
_d10_input_files()
{
    _filedir '@(syx|mid|midi)'
    local quoted f path byte LC_ALL=C
    _quote_readline_by_ref "${cur-}" quoted
    while IFS= read -r f; do
        path=$f
        __expand_tilde_by_ref path
        [[ -f $path && -r $path && ! $f == *.@(syx|SYX|mid|MID|midi|MIDI) ]] || continue
        IFS= read -r -d '' -N 1 byte <"$path" 2>/dev/null
        [[ $byte == [$'\xf1'-$'\xf7'] ]] && COMPREPLY+=("$f")
    done < <(compgen -f -- "$quoted")
    # Names are quoted as file names (my\ tones), directories get a slash.
    ((${#COMPREPLY[@]})) && compopt -o filenames 2>/dev/null
    return 0
}

# The value an option takes, when it takes one: completes it and succeeds;
# fails for anything else.  $1 the option, $2 the program.
_d10_option_value()
{
    case $1 in
        --type)
            COMPREPLY=($(compgen -W "$_d10_types" -- "$cur")) ;;
        --midi)
            _d10_midi_values "$2" ;;
        --device-id)
            COMPREPLY=($(compgen -W "$(echo {17..32})" -- "$cur")) ;;
        --collection)
            _filedir db ;;
        -o)
            _filedir ;;
        --wait | --gap | --limit | --to | --only | --in | --ids | --late | --max-parts | --cut-after | \
            --end-byte | --from-request | --dump-after | --dump-corrupt | --corrupt-every | --bad-checksum-every) ;;
        *)
            return 1 ;;
    esac
    return 0
}

# The options that take a value (each one word), for counting arguments.
_d10_takes_value()
{
    case $1 in
        --type | --midi | --device-id | --collection | -o | --wait | --gap | --limit | --to | --only | --in) return 0 ;;
    esac
    return 1
}

_d10_subcommands="list convert backup restore receive verify detect diff send import find show dupes bank forget categorise categories tag fav unfav hide unhide serve help"

# The options of each d10tool command.
_d10tool_options()
{
    case $1 in
        list) echo --help ;;
        convert) echo --type --partial --help ;;
        backup) echo --midi --device-id --help ;;
        restore) echo --midi --device-id --type --verify --only --to --dry-run --partial --help ;;
        receive) echo --midi --wait --keep-partial --help ;;
        verify) echo --midi --device-id --type --help ;;
        detect) echo --help ;;
        diff) echo --midi --device-id --type --all --help ;;
        send) echo --midi --gap --help ;;
        import) echo --verbose --help ;;
        find) echo --type --in --limit --json --category --fav --hidden --help ;;
        show) echo --type --plot --no-plot --json --help ;;
        dupes) echo --type --json --category --fav --hidden --help ;;
        bank) echo --type --ids --in -o --category --fav --hidden --with-tones --tone-slots --keep-tone-numbers --help ;;
        forget) echo --help ;;
        categorise | categories | fav | unfav | hide | unhide) echo --help ;;
        tag) echo --collection --help ;;
        serve) echo --midi --port --device-id --open --help ;;
        help) echo --help ;;
    esac
}

# What the N-th argument (from 1) of a d10tool command is: input (a file the
# command reads), syx-in, syx-out, output (any file), path (file or folder),
# port-or-input, command, or none.
_d10tool_argument()
{
    case $1:$2 in
        list:*) echo input ;;
        convert:1 | restore:1 | verify:1 | show:1) echo input ;;
        convert:2) echo output ;;
        backup:1 | receive:1) echo syx-out ;;
        send:1) echo syx-in ;;
        diff:1 | diff:2) echo port-or-input ;;
        import:* | forget:*) echo path ;;
        help:1) echo command ;;
        *) echo none ;;
    esac
}

_d10tool()
{
    local cur prev words cword split
    _init_completion -s -n : || return

    local i command="" first=0 global_opts="--help --version --list-midi --collection"
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -* ]]; then
            [[ ${words[i]} != *=* ]] && _d10_takes_value "${words[i]}" && ((i++))
            continue
        fi
        command=${words[i]}
        first=$((i + 1))
        break
    done

    if _d10_option_value "$prev" "${words[0]}"; then
        return
    fi
    $split && return

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            [[ " ${words[*]} " == *" --list-midi "* ]] && global_opts+=" --names"
            COMPREPLY=($(compgen -W "$global_opts" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$_d10_subcommands" -- "$cur"))
        fi
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_d10tool_options "$command")" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    # Count the arguments before this one; the words after --ids are ids.
    local n=1
    for ((i = first; i < cword; i++)); do
        case ${words[i]} in
            --ids) return ;;
            -*=*) ;;
            -*) _d10_takes_value "${words[i]}" && ((i++)) ;;
            *) ((n++)) ;;
        esac
    done
    case $(_d10tool_argument "$command" "$n") in
        input) _d10_input_files ;;
        syx-in) _filedir syx ;;
        syx-out) _filedir syx ;;
        output | path) _filedir ;;
        port-or-input)
            if [[ $cur == @* ]]; then
                _d10_midi_values "${words[0]}" @
            else
                _d10_input_files
            fi ;;
        command) COMPREPLY=($(compgen -W "$_d10_subcommands" -- "$cur")) ;;
    esac
}

# d10orev, d10rhythm and v10azavo share their command line.
_d10_librarian()
{
    local cur prev words cword split
    _init_completion -s -n : || return
    _d10_option_value "$prev" "${words[0]}" && return
    $split && return
    local opts="--midi --device-id --list-midi --collection --verify --help --version"
    [[ " ${words[*]} " == *" --list-midi "* ]] && opts+=" --names"
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
}

_d10sim()
{
    local cur prev words cword split
    _init_completion -s || return
    _d10_option_value "$prev" "${words[0]}" && return
    [[ $prev == --jack || $prev == --jack-out ]] && return
    $split && return
    COMPREPLY=($(compgen -W "--unpaced --silent --cut-after --max-parts --end-byte --noise --bad-checksum
        --unasked --late --from-request --verbose --jack --jack-out --device-id --dump-after --dump-corrupt
        --protect --corrupt-every --bad-checksum-every --version --help" -- "$cur"))
}

complete -F _d10tool d10tool
complete -F _d10_librarian d10orev d10rhythm v10azavo
complete -F _d10sim d10sim

# bash completion for vantorix_cli                          -*- shell-script -*-
# The commands and each command's options are read from the program's own
# --help, so the completion cannot fall behind the program. Port names are
# those the window program's port list offers: the serial devices (adapters
# under their stable /dev/serial/by-id name, then the ttys with a device
# behind them, UARTs only when one is there), and the TCP and null ports.

_vantorix_cli_ports()
{
    local -a ports=() by_id=()
    local n t
    for n in /dev/serial/by-id/*; do
        [[ -L $n ]] || continue
        ports+=("$n")
        t=$(readlink "$n")
        by_id+=("${t##*/}")
    done
    for n in /sys/class/tty/*; do
        [[ -L $n/device ]] || continue
        n=${n##*/}
        if [[ $n == ttyS* ]]; then
            t=$(cat "/sys/class/tty/$n/type" 2>/dev/null)
            [[ ${t:-0} != 0 ]] || continue
        fi
        [[ " ${by_id[*]} " == *" $n "* ]] && continue
        ports+=("$n")
    done
    ports+=(TCPS_ TCPC_ STUB)
    COMPREPLY=($(compgen -W "${ports[*]}" -- "$cur"))
    # TCPS_ and TCPC_ are only the start of a name: the port follows.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == TCP[SC]_ ]] && compopt -o nospace
}

_vantorix_cli()
{
    local cur prev words cword
    # ':' belongs to names such as TCPC_192.168.1.50:4001.
    _init_completion -n : || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done
    if [[ -z $command ]]; then
        local commands
        commands=$("$1" --help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    case $prev in
        -p | --port)
            _vantorix_cli_ports
            return
            ;;
        -t | --trace | -o | --output | --password-file)
            _filedir
            return
            ;;
        -i | --image)
            _filedir json
            return
            ;;
        -f | --file)
            _filedir bin
            return
            ;;
        --backup-dir)
            _filedir -d
            return
            ;;
        -b | --baud | --max-baud)
            COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600 115200" -- "$cur"))
            return
            ;;
        --data-bits)
            COMPREPLY=($(compgen -W "5 6 7 8" -- "$cur"))
            return
            ;;
        --parity)
            COMPREPLY=($(compgen -W "N O E M S" -- "$cur"))
            return
            ;;
        --stop-bits)
            COMPREPLY=($(compgen -W "1 2" -- "$cur"))
            return
            ;;
        --nozzle)
            COMPREPLY=($(compgen -W "1 2 3 4 5" -- "$cur"))
            return
            ;;
        -a | --address | --password | --wait-client | --duration | --count | --start-volume | --start-amount)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_parse_help "$1" "$command --help")" -- "$cur"))
        return
    fi
    # The one operand: the firmware image, or the backup to restore.
    case $command in
        firmware) _filedir bin ;;
        restore) _filedir json ;;
    esac
} &&
    complete -F _vantorix_cli vantorix_cli

# ex: filetype=sh

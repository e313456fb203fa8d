# bash completion for zove_sim                              -*- shell-script -*-
# The options are read from the program's own --help, and so are the request
# kinds of --fault-kind, so the completion cannot fall behind the program.
# --serial offers the serial devices: adapters under their stable
# /dev/serial/by-id name, then the ttys with a device behind them (UARTs
# only when one is there).

_zove_sim_serial_devices()
{
    local -a devices=() by_id=()
    local n t
    for n in /dev/serial/by-id/*; do
        [[ -L $n ]] || continue
        devices+=("$n")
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
        devices+=("/dev/$n")
    done
    COMPREPLY=($(compgen -W "${devices[*]}" -- "$cur"))
}

_zove_sim()
{
    local cur prev words cword
    _init_completion -n : || return

    case $prev in
        --serial)
            _zove_sim_serial_devices
            return
            ;;
        --scenario)
            _filedir json
            return
            ;;
        --link | --trace | --capture)
            _filedir
            return
            ;;
        --fault-kind)
            local kinds
            kinds=$("$1" --help 2>/dev/null | sed -n '/^  --fault-kind /,/^  --fault-count /{/^  --fault-count /d;s/.*only replies to://;s/,/ /g;p}')
            COMPREPLY=($(compgen -W "$kinds" -- "$cur"))
            return
            ;;
        --type)
            COMPREPLY=($(compgen -W "0x23 0x24" -- "$cur"))
            return
            ;;
        --serial-baud | --baud-emulation)
            COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600 115200" -- "$cur"))
            return
            ;;
        --page-size)
            COMPREPLY=($(compgen -W "1 2 4 16" -- "$cur"))
            return
            ;;
        --*)
            # Any other option with a value: nothing to offer for it.
            [[ $("$1" --help 2>/dev/null) =~ $'\n'"  $prev "[A-Z] ]] && return
            ;;
    esac

    COMPREPLY=($(compgen -W "$(_parse_help "$1")" -- "$cur"))
} &&
    complete -F _zove_sim zove_sim

# ex: filetype=sh

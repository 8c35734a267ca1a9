# bash completion for orvanth-get. The option names come from `orvanth-get --help`, so they
# follow the program; the arguments that are files or folders complete as such.
_orvanth_get() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case $prev in
        -d|--dir)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
        -o|--output|--resume|--load-cookies|--ca-certificate)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        -n|--connections|-j|--jobs|--referer|--cookie|--user|--password|--post-data|\
        --user-agent|--limit-rate|--retries|--retry-wait|--buffer-size|--lowest-speed-limit|\
        --proxy|--ftp-user|--ftp-password)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        local options
        options=$("${COMP_WORDS[0]}" --help 2>/dev/null |
            grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u)
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    fi
}
complete -o default -F _orvanth_get orvanth-get

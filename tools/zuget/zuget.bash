# bash completion for zuget
_zuget()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -o|--output|--cacert)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --capath)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        -H|--header|--data|--user|--proxy|--noproxy|--timeout|--max-time|--max-redirs)
            COMPREPLY=()
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-o --output -O --remote-name -H --header --data --user
            -L --location --max-redirs --proxy --noproxy -i --include -f --fail
            --timeout --max-time -v --verbose -q --quiet -s --silent -h --help
            -V --version -k --insecure --cacert --capath' -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W 'http:// https:// ftp:// file://' -- "$cur"))
}
complete -o default -F _zuget zuget

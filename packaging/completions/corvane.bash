# bash completion for corvane: its commands, then each command's options (corvane --help).
_corvane() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="login logout status bills recharge switch native run models"
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return
  fi
  local options="--help"
  case ${COMP_WORDS[1]} in
    login)
      [ "$prev" = --phone ] && return
      options="--phone --password-stdin --help"
      ;;
    status | models) options="--json --help" ;;
    bills)
      [ "$prev" = --limit ] && return
      options="--limit --json --help"
      ;;
    run)
      # What follows "--" belongs to Codex.
      local i
      for ((i = 2; i < COMP_CWORD; i++)); do
        [ "${COMP_WORDS[i]}" = -- ] && return
      done
      options="-- --help"
      ;;
    logout | recharge | switch | native) ;;
    *) return ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
}
complete -F _corvane corvane

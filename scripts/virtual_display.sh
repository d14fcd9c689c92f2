# Sourced by the scripts that run a program on a virtual X display of their
# own. start_virtual_display SCREEN FOLDER starts Xvfb with the given screen
# (WIDTHxHEIGHTxDEPTH) and sets `server` to its process and `display` to its
# number once it is ready (FOLDER holds the file it is told through); it ends
# the script with a message if the server does not start. The caller kills
# $server when it is done.
start_virtual_display() {
  local screen=$1 folder=$2
  # The server picks a free display and writes its number once it is ready.
  exec 3>"$folder/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 "$screen" >/dev/null 2>&1 &
  server=$!
  exec 3>&-
  for _ in $(seq 100); do
    [[ -s $folder/display ]] && break
    sleep 0.1
  done
  display=$(head -n1 "$folder/display")
  if [[ -z $display ]]; then
    echo "$0: the X server did not start" >&2
    exit 1
  fi
}

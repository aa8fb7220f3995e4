#!/usr/bin/env bash
# scripts/setup installs what is missing with apt-get as root, through sudo for anyone else, and,
# for a user without sudo, says what to run as root instead of failing on a missing command. The
# system's commands are stand-ins on a PATH of their own: nothing is installed.
set -uo pipefail
setup=$1/scripts/setup
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# A PATH with bash and the few tools the script uses, `id` answering uid $1, every package but
# ninja-build installed, apt-get and sudo (when $2 is "sudo") noting how they were called.
world() {
  rm -rf "$scratch/bin" "$scratch/calls"
  mkdir -p "$scratch/bin"
  for tool in bash env grep cat; do ln -s "$(command -v "$tool")" "$scratch/bin/$tool"; done
  printf '#!/bin/sh\necho %s\n' "$1" > "$scratch/bin/id"
  cat > "$scratch/bin/dpkg-query" <<'TOOL'
#!/bin/sh
for last; do :; done
[ "$last" = ninja-build ] || printf 'install ok installed'
TOOL
  printf '#!/bin/sh\necho "apt-get $*" >> "%s/calls"\n' "$scratch" > "$scratch/bin/apt-get"
  if [ "$2" = sudo ]; then
    printf '#!/bin/sh\necho "sudo $1" >> "%s/calls"\nexec "$@"\n' "$scratch" > "$scratch/bin/sudo"
  fi
  chmod +x "$scratch"/bin/*
}

expect() {  # expect <case> <uid> <sudo|none> <exit status> <text the output must hold> <calls, one line each>
  local name=$1 status
  world "$2" "$3"
  PATH="$scratch/bin" "$setup" >"$scratch/out" 2>&1
  status=$?
  if [ "$status" != "$4" ]; then
    echo "FAIL: $name: exit $status, expected $4"; cat "$scratch/out"; failures=1
  fi
  if ! grep -qF -- "$5" "$scratch/out"; then
    echo "FAIL: $name: the output does not say \"$5\""; cat "$scratch/out"; failures=1
  fi
  if grep -q "command not found" "$scratch/out"; then
    echo "FAIL: $name: a bare shell error"; cat "$scratch/out"; failures=1
  fi
  # Each call up to its quiet flag: which command, as whom.
  if [ "$(sed 's/ -qq.*//' "$scratch/calls" 2>/dev/null)" != "$6" ]; then
    echo "FAIL: $name: called"; cat "$scratch/calls" 2>/dev/null; echo "expected"; echo "$6"; failures=1
  fi
}

expect "root" 0 none 0 "Installing: ninja-build" "apt-get update
apt-get install -y"
expect "a user with sudo" 1000 sudo 0 "Installing: ninja-build" "sudo apt-get
apt-get update
sudo apt-get
apt-get install -y"
expect "a user without sudo" 1000 none 1 "apt-get install -y --no-install-recommends ninja-build" ""

exit $failures

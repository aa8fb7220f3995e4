#!/usr/bin/env bash
# scripts/check-layers must pass the real tree and fail scratch trees that break one rule each.
set -uo pipefail
source_dir=$1
check=$source_dir/scripts/check-layers
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

"$check" "$source_dir" >/dev/null || { echo "FAIL: the real tree does not pass"; failures=1; }

# A small tree that keeps every rule: b over a, c over b; a widget chain shares a.
make_tree() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"/{core/a,core/b,core/c,ui/x,widget/y}
  cd "$scratch/tree" || exit 1
  printf 'app: core/a core/b core/c ui/x\nwidget: core/a widget/y\n' > layers.txt
  printf '#pragma once\n#include <string>\n' > core/a/A.h
  printf '#include "core/a/A.h"\n#include "core/b/B.h"\n' > core/b/B.cpp
  printf '#pragma once\n#include "core/a/A.h"\n' > core/b/B.h
  printf '#pragma once\n#include "core/b/B.h"\n' > core/c/C.h
  printf '#include <QWidget>\n#include "core/c/C.h"\n' > ui/x/X.cpp
  printf '#include "core/a/A.h"\n' > widget/y/Y.cpp
}

expect() {  # expect pass|fail <case name> [file content-to-append...]
  local want=$1 name=$2
  if "$check" "$scratch/tree" >"$scratch/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: $name: check-layers said $got, expected $want"; cat "$scratch/out"; failures=1
  fi
}

make_tree; expect pass "a tree that keeps the rules"
make_tree; printf '#include "core/c/C.h"\n' >> core/a/A.h; expect fail "an upward include"
make_tree; printf '#include "core/c/C.h"\n' >> core/a/A.h; printf '#include "core/b/B.h"\n' >> core/c/C.h
expect fail "a three-folder loop"
make_tree; printf '#include "widget/y/Y.h"\n' >> ui/x/X.cpp; expect fail "an include across chains"
make_tree; printf '#include "core/b/B.h"\n' >> widget/y/Y.cpp; expect fail "a folder outside the includer's chain"
make_tree; printf '#include <QString>\n' >> core/b/B.cpp; expect fail "a Qt header in the core"
make_tree; mkdir -p core/d; printf '#pragma once\n' > core/d/D.h; expect fail "a folder in no chain"

exit $failures

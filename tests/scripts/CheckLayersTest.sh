#!/usr/bin/env bash
# scripts/check-layers must pass the real tree and fail scratch trees that break one rule each.
set -uo pipefail
source_dir=$1
check=$source_dir/scripts/check-layers
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

"$check" "$source_dir" >/dev/null || { echo "FAIL: the real tree does not pass"; failures=1; }

# A small tree that keeps every rule: b over a, c over b; three view folders of which w names v; a
# widget chain shares a and a kit folder with a Qt header and a Qt-free one; CMake links the same.
make_tree() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"/{core/a,core/b,core/c,ui/x,ui/u,ui/v,ui/w,widget/y,widgethost/k}
  cd "$scratch/tree" || exit 1
  cat > layers.txt <<'LAYERS'
app: core/a core/b core/c ui/x ui/u ui/v ui/w
widget: core/a ui/x widgethost/k widget/y
qt-free: core widget/y
views: ui/u ui/v ui/w
uses ui/w: ui/v
LAYERS
  cat > CMakeLists.txt <<'CMAKE'
tallimo_sources(A_SOURCES core/a)
add_library(lib_a STATIC ${A_SOURCES})
tallimo_core_library(lib_b FOLDERS core/b LINKS lib_a)
tallimo_core_library(lib_c FOLDERS core/c LINKS lib_b)
tallimo_view_library(u)
tallimo_view_library(v)
tallimo_view_library(w DEPENDS v)
CMAKE
  printf '#pragma once\n#include <string>\n' > core/a/A.h
  printf '#include "core/a/A.h"\n#include "core/b/B.h"\n#include "B.h"\n' > core/b/B.cpp
  printf '#pragma once\n#include "../a/A.h"\n' > core/b/B.h
  printf '#pragma once\n#include <core/b/B.h>\n' > core/c/C.h
  printf '#pragma once\n' > ui/x/X.h
  printf '#include <QWidget>\n#include "core/a/A.h"\n' > ui/x/X.cpp
  printf '#pragma once\n#include <QWidget>\n' > ui/u/U.h
  printf '#pragma once\n#include "core/c/C.h"\n' > ui/v/V.h
  printf '#include "ui/v/V.h"\n' > ui/w/W.cpp
  printf '#pragma once\n#include <QWidget>\n' > widgethost/k/K.h
  printf '#pragma once\n#include <vector>\n' > widgethost/k/Plain.h
  printf '#include "core/a/A.h"\n#include "widgethost/k/Plain.h"\n' > widget/y/Y.cpp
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
make_tree; printf '#include <core/c/C.h>\n' >> core/a/A.h; expect fail "an upward include in angle brackets"
make_tree; printf '#include "../c/C.h"\n' >> core/a/A.h; expect fail "an upward include by a relative path"
make_tree; printf '#include "../../ui/x/X.h"\n' >> core/c/C.h; expect fail "a relative include out of the core"
make_tree; printf '#include <QString>\n' >> widget/y/Y.cpp; expect fail "a Qt header in a Qt-free widget folder"
make_tree; printf '#include "ui/x/X.h"\n' >> widget/y/Y.cpp; expect fail "a header of ui/ in a Qt-free widget folder"
make_tree; printf '#include "widgethost/k/K.h"\n' >> widget/y/Y.cpp; expect fail "a Qt header through a header of the tree"
make_tree; printf '#include "ui/u/U.h"\n' >> ui/w/W.cpp; expect fail "a view folder including an earlier one it does not name"
make_tree; sed -i 's#^uses ui/w: ui/v#uses ui/w: ui/v ui/u#' layers.txt; sed -i 's#w DEPENDS v#w DEPENDS v u#' CMakeLists.txt
expect fail "a view folder named but never included"
make_tree; sed -i 's#w DEPENDS v#w DEPENDS v u#' CMakeLists.txt; expect fail "a DEPENDS that layers.txt does not name"
make_tree; sed -i 's#^uses ui/w: ui/v#uses ui/w: ui/v ui/u#' layers.txt; printf '#include "ui/u/U.h"\n' >> ui/w/W.cpp
expect fail "a view folder named in layers.txt but not in DEPENDS"
make_tree; sed -i 's#lib_c FOLDERS core/c LINKS lib_b#lib_c FOLDERS core/c LINKS lib_a#' CMakeLists.txt
expect fail "an include layers.txt allows that the library does not link"
make_tree; sed -i 's#lib_b FOLDERS core/b LINKS lib_a#lib_b FOLDERS core/b LINKS lib_a lib_c#' CMakeLists.txt
expect fail "a link layers.txt forbids"

exit $failures

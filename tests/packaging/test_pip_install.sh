#!/bin/sh
# pip's route, offline: the sources git tracks (and new ones it would), copied into a scratch
# folder, installed by pip into a virtual environment on the system's packages without an index
# or build isolation, made by PYTHON (the README's interpreter) while another python3, without
# NumPy or pybind11 (as pyenv's may be), comes first on PATH. Run by that other one, setup.py
# stops with one line that names the fix. The build's output must hold no compiler or linker
# warning and show the flags of modules.txt, the extension must be stripped, the copy must hold
# nothing new that git would see, and ttmex must then work from the environment alone, the copy
# removed (check_python_module.py).
#   TTMEX_CXXFLAGS='the cxxflags of modules.txt' test_pip_install.sh SOURCE_DIR PYTHON
set -eu
source=$1 python=$2
check=$(cd "$(dirname "$0")" && pwd)/check_python_module.py
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ttmex-pip-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
copy=$scratch/ttmex log=$scratch/pip.log
mkdir "$copy" "$scratch/elsewhere"

# The working tree's files as a commit would take them (a deleted file is left out), committed
# in the copy, so that git status there shows what the install added.
(cd "$source" && git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf - 2> /dev/null) | tar -xf - -C "$copy"
git -C "$copy" init -q
git -C "$copy" add -A
git -C "$copy" -c user.name=ttmex -c user.email=ttmex@localhost -c commit.gpgsign=false \
  -c core.hooksPath=/dev/null commit -q -m sources

# Neither the user's nor the machine's Python path or pip settings (an index, extra links) take
# part.
for name in $(env | sed -n 's/^\(PIP_[A-Za-z0-9_]*\)=.*/\1/p'); do unset "$name"; done
unset PYTHONPATH

# The other python3: an environment of its own, which sees none of the system's packages.
"$python" -m venv --without-pip "$scratch/other"
export PATH="$scratch/other/bin:$PATH"
other=$scratch/other.log
if (cd "$copy" && python3 setup.py --version) > "$other" 2>&1; then
  cat "$other"; echo "setup.py ran under a python3 without pybind11"; exit 1
fi
case $(wc -l < "$other")$(cat "$other") in
  "1setup.py: $scratch/other/bin/python3 has no pybind11: "*/usr/bin/python3*) ;;
  *) cat "$other"; echo "setup.py under a python3 without pybind11 did not name the fix in one line"; exit 1 ;;
esac

"$python" -m venv --system-site-packages "$scratch/venv"
export PIP_CONFIG_FILE=/dev/null PIP_NO_INPUT=1 PIP_DISABLE_PIP_VERSION_CHECK=1
(cd "$scratch/elsewhere" && "$scratch/venv/bin/python" -m pip install -v --no-build-isolation \
  --no-index --no-cache-dir "$copy") > "$log" 2>&1 || { cat "$log"; echo "pip install failed"; exit 1; }

# What the compiler or linker warns ("file:line:col: warning:", "cc1plus: warning:",
# "ld: warning:") reaches every user who installs.
if grep ': warning: ' "$log"; then echo "pip's build printed the warnings above"; exit 1; fi
compile=$(grep -e ' -c python/ttmex/_ttmex.cpp ' "$log") || { cat "$log"; echo "pip compiled no _ttmex.cpp"; exit 1; }
for flag in $TTMEX_CXXFLAGS -fno-lto; do
  case " $compile " in
    *" $flag "*) ;;
    *) echo "pip compiled _ttmex.cpp without $flag (cxxflags of modules.txt, -fno-lto): $compile"; exit 1 ;;
  esac
done
if grep -e '-flto' "$log"; then echo "pip's build optimised at link time"; exit 1; fi

# Debug information would be most of the file (Python's flags compile with -g).
extension=$(echo "$scratch"/venv/lib/python3*/site-packages/ttmex/_ttmex.*.so)
if readelf -S --wide "$extension" | grep -e ' \.debug_' -e ' \.symtab '; then
  echo "pip installed $extension unstripped"; exit 1
fi

added=$(git -C "$copy" status --porcelain --untracked-files=all)
[ -z "$added" ] || { echo "pip install left files that git sees in the sources:"; echo "$added"; exit 1; }
rm -rf "$copy"
(cd "$scratch/elsewhere" && "$scratch/venv/bin/python" "$check" "$scratch/venv" --metadata)

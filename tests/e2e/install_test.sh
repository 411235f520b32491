# cmake --install into a scratch DESTDIR: every file where Debian keeps it, the installed
# programs on every configuration of configs/ and every drive profile of configs/drives/, the
# Debian package that cpack makes, and the install right after scripts/demo.
set -u
: "${TORNIX:?}" "${E2E_DIR:?}" "${WORK_DIR:?}"

build=$(dirname "$TORNIX")
src=$(cd "$E2E_DIR/../.." && pwd)
T=$WORK_DIR/install-$$
rm -rf "$T"
mkdir -p "$T"

fail()
{
    echo "FAIL: $*" >&2
    echo "scratch folder kept: $T" >&2
    exit 1
}

DESTDIR=$T/root cmake --install "$build" --prefix /usr >"$T/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$T/install.log")"
usr=$T/root/usr
doc=$usr/share/doc/tornix

# The tree, file by file: programs, compressed manual pages of the very sources, every
# configuration of configs/ and every drive profile of configs/drives/ with the same bytes, the
# README, its picture and the copyright.
expected=$T/expected
{
    echo bin/tornix
    echo bin/tornix-sim
    echo share/man/man1/tornix.1.gz
    echo share/man/man1/tornix-sim.1.gz
    echo share/doc/tornix/README.md
    echo share/doc/tornix/copyright
    echo share/doc/tornix/docs/panel.png
    (cd "$src/configs" && ls -1 *.ini drives/*.ini) | sed 's|^|share/doc/tornix/examples/|'
} | sort >"$expected"
(cd "$usr" && find . -type f | sed 's|^\./||' | sort) >"$T/installed"
diff -u "$expected" "$T/installed" >&2 || fail "the installed files differ from the expected ones"
for p in tornix tornix-sim; do
    [ -x "$usr/bin/$p" ] || fail "bin/$p is not executable"
    gzip -dc "$usr/share/man/man1/$p.1.gz" | cmp -s - "$src/man/$p.1" ||
        fail "share/man/man1/$p.1.gz is not man/$p.1"
done
[ -n "$(ls "$src"/configs/drives/*.ini 2>/dev/null)" ] || fail "configs/drives holds no profile"
for c in $(cd "$src/configs" && ls -1 *.ini drives/*.ini); do
    cmp -s "$src/configs/$c" "$doc/examples/$c" || fail "examples/$c differs from configs/$c"
done
# The README with its links, and only those, pointing where the files were installed; every
# link that is no web address finds its file or folder there.
links_out()
{
    sed 's/](\([^)]*\))/](LINK)/g' "$1"
}
cmp -s <(links_out "$src/README.md") <(links_out "$doc/README.md") ||
    fail "README.md differs from its source in more than its links"
links=$(grep -o '](\([^)]*\))' "$doc/README.md" | sed 's/^](\(.*\))$/\1/' | grep -v -e '^[a-z]*://' -e '^#')
[ -n "$links" ] || fail "the installed README has no links"
while read -r link; do
    [ -e "$doc/$link" ] || fail "the installed README's link $link finds nothing in share/doc/tornix"
done <<<"$links"

# The installed program: --new prints blank-config.ini; --check accepts every other
# configuration and every installed drive profile, and refuses the blank one at its first
# question marks.
run()
{
    status=0
    "$@" >"$T/out" 2>"$T/err" || status=$?
}
run "$usr/bin/tornix" --new
[ "$status" -eq 0 ] || fail "tornix --new: status $status"
cmp -s "$src/configs/blank-config.ini" "$T/out" || fail "tornix --new differs from blank-config.ini"
for c in "$doc"/examples/*.ini "$doc"/examples/drives/*.ini; do
    name=${c#"$doc"/examples/}
    run "$usr/bin/tornix" --check "$c"
    if [ "$name" = blank-config.ini ]; then
        [ "$status" -eq 255 ] || fail "tornix --check $name: status $status, not 255"
        [ "$(cat "$T/err")" = "[Common]:MaxSpeedRPM - parameter is wrong or missing!" ] ||
            fail "tornix --check $name: $(cat "$T/err")"
        continue
    fi
    [ "$status" -eq 0 ] || fail "tornix --check $name: status $status: $(cat "$T/err")"
    # Nothing on standard error but the warning of a device that this machine lacks.
    device=$(sed -n 's/^SerialDevice=//p' "$c")
    warning=
    [ -e "$device" ] || warning="[RS485]:SerialDevice - warning: $device does not exist now"
    [ "$(cat "$T/err")" = "$warning" ] ||
        fail "tornix --check $name wrote to standard error: $(cat "$T/err")"
    [ "$(tail -n 1 "$T/out")" = "--- Config file is OK ---" ] ||
        fail "tornix --check $name: no OK line"
done
run "$usr/bin/tornix-sim" --help
[ "$status" -eq 0 ] && grep -q '^Usage:' "$T/out" || fail "tornix-sim --help: status $status"

# The package: cpack -G DEB, its control fields and the same files as the install.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$T/pkg" >"$T/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$T/cpack.log")"
deb=$(ls "$T"/pkg/*.deb 2>/dev/null)
[ "$(echo "$deb" | wc -l)" -eq 1 ] && [ -f "$deb" ] || fail "cpack made no single .deb: $deb"
field()
{
    dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = tornix ] || fail "Package: $(field Package)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for lib in libqt5core5a libmodbus5 linuxcnc-uspace; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$lib\( (.*)\)\? *$" ||
        fail "Depends lacks $lib: $depends"
done
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | sort >"$T/packaged"
diff -u "$expected" "$T/packaged" >&2 || fail "the package's files differ from the expected ones"

# Right after scripts/demo, whose build makes only what the demo and the install need: the
# README's install step installs the same files. The demo's own build, in a folder of its own.
BUILD_DIR=$T/demo-build "$src/scripts/demo" --build-only >"$T/demo.log" 2>&1 ||
    fail "scripts/demo --build-only: $(tail -n 20 "$T/demo.log")"
DESTDIR=$T/demo-root cmake --install "$T/demo-build" --prefix /usr >"$T/demo-install.log" 2>&1 ||
    fail "cmake --install after the demo: $(cat "$T/demo-install.log")"
(cd "$T/demo-root/usr" && find . -type f | sed 's|^\./||' | sort) >"$T/demo-installed"
diff -u "$expected" "$T/demo-installed" >&2 || fail "the install after the demo differs"
# A build configured without a build type is an optimised one.
cmake -S "$src" -B "$T/plain-build" >"$T/plain.log" 2>&1 || fail "cmake: $(cat "$T/plain.log")"
grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' "$T/plain-build/CMakeCache.txt" ||
    fail "a build without CMAKE_BUILD_TYPE is $(grep '^CMAKE_BUILD_TYPE:' "$T/plain-build/CMakeCache.txt")"

rm -rf "$T"

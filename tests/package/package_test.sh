#!/bin/sh
# The install rules and the Debian package, in three steps that share one work directory:
#   package_test.sh build   BUILD_DIR  installs into a staging root, builds the .deb, checks its
#                                      fields and contents and runs the unpacked shell
#   package_test.sh lintian BUILD_DIR  lintian on that .deb: no error, no warning (exit 77, a
#                                      skip, when lintian is not installed)
#   package_test.sh root    BUILD_DIR  installs it with dpkg into a scratch root, upgrades and
#                                      removes it, following the files and the /etc/shells entry
set -eu
step=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$build/package-test
deb=$work/tarvoline.deb

fail() { echo "FAIL: $*" >&2; exit 1; }

# make, without the job server of a make that may be running the tests.
plain_make() { env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s "$@"; }

# How many lines of file $2 equal $1.
count_lines() { grep -cxF -- "$1" "$2" || true; }

build_step() {
    rm -rf "$work"
    mkdir -p "$work"
    stage=$work/stage
    DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >/dev/null
    test -x "$stage/usr/local/bin/tarvoline" || fail "install: no bin/tarvoline"
    man=$stage/usr/local/share/man/man1/tarvoline.1.gz
    test -f "$man" || fail "install: no share/man/man1/tarvoline.1.gz"
    gzip -dc "$man" | cmp -s - "$source_dir/tarvoline.1" ||
        fail "install: the compressed manual is not tarvoline.1"
    test -f "$stage/usr/local/share/doc/tarvoline/copyright" || fail "install: no copyright"
    test -f "$stage/usr/local/share/doc/tarvoline/changelog.gz" || fail "install: no changelog.gz"

    # make install and make uninstall with a DESTDIR: uninstall removes the staged files, and only
    # those (CMake's own manifest leaves DESTDIR out, and cpack rewrites it).
    staged=$work/make-stage
    plain_make -C "$source_dir" install BUILD="$build" DESTDIR="$staged" PREFIX=/usr/local \
        >"$work/make.out" 2>&1 || { cat "$work/make.out" >&2; fail "make install"; }
    test -x "$staged/usr/local/bin/tarvoline" || fail "make install: no bin/tarvoline"
    while IFS= read -r file; do
        case $file in "$staged"/*) ;; *) fail "make install recorded $file, outside DESTDIR" ;; esac
    done <"$build/installed_files.txt"
    plain_make -C "$source_dir" uninstall BUILD="$build" >"$work/make.out" 2>&1 ||
        { cat "$work/make.out" >&2; fail "make uninstall"; }
    left=$(find "$staged" ! -type d)
    [ -z "$left" ] || fail "make uninstall left: $left"

    (cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null) || fail "cpack"
    set -- "$work"/pkg/*.deb
    [ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single .deb: $*"
    mv "$1" "$deb"

    field() { dpkg-deb -f "$deb" "$1"; }
    # The fields the package announces agree with its changelog.
    changelog=$work/changelog
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/tarvoline/changelog.gz |
        gzip -dc >"$changelog"
    [ "$(field Version)" = "$(dpkg-parsechangelog -l "$changelog" -S Version)" ] ||
        fail "Version $(field Version) is not the changelog's latest entry"
    [ "$(field Maintainer)" = "$(dpkg-parsechangelog -l "$changelog" -S Maintainer)" ] ||
        fail "Maintainer $(field Maintainer) is not the changelog's"
    case $(field Maintainer) in
        *@localhost* | *@*.localdomain* | *'<>'*) fail "no real Maintainer: $(field Maintainer)" ;;
    esac
    # Computed from the binary: versioned, with the C library. Readline is linked in; the
    # terminal library, loaded on demand, is named by hand.
    depends=$(field Depends)
    case $depends in *'libc6 (>= '*) ;; *) fail "Depends has no versioned libc6: $depends" ;; esac
    case $depends in *libreadline*) fail "Depends names Readline: $depends" ;; esac
    case $depends in *libtinfo6*) ;; *) fail "Depends has no libtinfo6: $depends" ;; esac
    [ "$(field Section)" = shells ] || fail "Section $(field Section)"
    [ "$(field Description | sed -n '2,$p' | grep -c .)" -ge 3 ] ||
        fail "no extended description: $(field Description)"

    dpkg-deb -x "$deb" "$work/root"
    shell=$work/root/usr/bin/tarvoline
    test -x "$shell" || fail "package: no usr/bin/tarvoline"
    readelf -S "$shell" | grep -qE '\.debug_|\.symtab' && fail "package: the shell is not stripped"
    readelf -d "$shell" | grep -qE 'NEEDED.*lib(readline|tinfo)' &&
        fail "package: the shell loads Readline or the terminal library at start-up"
    for file in usr/share/man/man1/tarvoline.1.gz usr/share/doc/tarvoline/copyright \
                usr/share/doc/tarvoline/changelog.gz; do
        test -f "$work/root/$file" || fail "package: no $file"
    done
    dpkg-deb -e "$deb" "$work/control"
    for script in postinst postrm; do
        test -x "$work/control/$script" || fail "package: no executable $script"
    done

    mkdir "$work/cwd"
    out=$(cd "$work/cwd" && printf 'echo packaged\n' |
          env -i PATH=/usr/bin:/bin TERM=dumb COLUMNS=1000 "$shell")
    expected="$work/cwd\$ echo packaged
packaged
$work/cwd\$ "
    [ "$out" = "$expected" ] || fail "the unpacked shell printed: $out"
    echo "install and package: ok"
}

lintian_step() {
    test -f "$deb" || fail "no package at $deb"
    if ! command -v lintian >/dev/null 2>&1; then
        echo "lintian is not installed (Debian package lintian): not checked"
        exit 77
    fi
    # Every tag is shown, info included; only errors and warnings fail.
    lintian --info --display-info --fail-on error,warning "$deb" ||
        fail "lintian reports errors or warnings"
    echo "lintian: no error, no warning"
}

root_step() {
    test -f "$deb" || fail "no package at $deb"
    root=$work/scratch-root
    rm -rf "$root"
    mkdir -p "$root/etc" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    : >"$root/var/lib/dpkg/status"
    printf '# /etc/shells: valid login shells\n/bin/sh\n/usr/bin/sh\n/usr/bin/bash\n' \
        >"$root/etc/shells"
    cp "$root/etc/shells" "$work/shells.before"
    # The maintainer scripts run outside the scratch root, with DPKG_ROOT naming it (add-shell and
    # remove-shell edit $DPKG_ROOT/etc/shells); the libraries the package depends on are not in
    # its empty database.
    in_root() {
        not_root=""
        [ "$(id -u)" -eq 0 ] || not_root=--force-not-root
        PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg --root="$root" --log=/dev/null \
            --force-script-chrootless --force-depends $not_root "$@" >"$work/dpkg.out" 2>&1 ||
            { cat "$work/dpkg.out" >&2; fail "dpkg $*"; }
    }
    files="usr/bin/tarvoline usr/share/man/man1/tarvoline.1.gz usr/share/doc/tarvoline/copyright
           usr/share/doc/tarvoline/changelog.gz"

    in_root -i "$deb"
    for file in $files; do test -f "$root/$file" || fail "installed: no $file"; done
    test -x "$root/usr/bin/tarvoline" || fail "installed: the shell is not executable"
    [ "$(count_lines /usr/bin/tarvoline "$root/etc/shells")" -eq 1 ] ||
        fail "installed: /etc/shells does not list /usr/bin/tarvoline once: $(cat "$root/etc/shells")"
    grep -vxF /usr/bin/tarvoline "$root/etc/shells" | cmp -s - "$work/shells.before" ||
        fail "installed: the other lines of /etc/shells changed: $(cat "$root/etc/shells")"

    # Installing over itself (an upgrade for dpkg) keeps a single entry.
    in_root -i "$deb"
    [ "$(count_lines /usr/bin/tarvoline "$root/etc/shells")" -eq 1 ] ||
        fail "upgraded: /etc/shells does not list /usr/bin/tarvoline once: $(cat "$root/etc/shells")"

    in_root -r tarvoline
    for file in $files; do test ! -e "$root/$file" || fail "removed: $file is left"; done
    cmp -s "$root/etc/shells" "$work/shells.before" ||
        fail "removed: /etc/shells is not as before: $(cat "$root/etc/shells")"
    echo "scratch root: installed, upgraded and removed; /etc/shells followed"
}

case $step in
    build) build_step ;;
    lintian) lintian_step ;;
    root) root_step ;;
    *) fail "unknown step $step" ;;
esac

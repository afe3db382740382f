#!/usr/bin/env python3
"""Installs the build into a temporary directory of its own and checks what lands there.

  install_test.py layout|desktop-entry|metainfo|package --build DIR --app-id ID --ico FILE
                  --cmake CMAKE --cpack CPACK

layout         the files `cmake --install` puts under its prefix, and nothing else; the icon
               theme's PNGs are the 32-bit images of res/ferrotone.ico, pixel for pixel
desktop-entry  the installed desktop entry passes desktop-file-validate without a word, and
               names the program, its icon and an audio category
metainfo       the installed AppStream metadata passes `appstreamcli validate-tree` in a /usr tree
package        `cpack -G DEB` packs the same files for /usr, with the libraries' packages and the
               run-time needs among its dependencies and no sound server
"""
import argparse
import configparser
import contextlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# The reader module sits beside this file; no compiled copy of it is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import images  # noqa: E402

PROGRAM = 'Ferrotone'


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, env=None):
    """Runs a command and returns its result; a tool that is missing fails the test."""
    if shutil.which(command[0]) is None:
        raise Failure(f'{command[0]} is not installed '
                      '(scripts/install-deps.sh --tests installs it)')
    return subprocess.run(command, env=env, capture_output=True, text=True)


@contextlib.contextmanager
def staged(args, usr_tree=False):
    """Installs the build into a fresh temporary directory and yields that directory.

    The directory is the prefix, or with usr_tree the root of a tree with the files under /usr,
    as a package installs them (the prefix /usr under DESTDIR)."""
    with tempfile.TemporaryDirectory(prefix='ferrotone-install-') as tmp:
        env = dict(os.environ, DESTDIR=tmp) if usr_tree else None
        result = run([args.cmake, '--install', args.build, '--prefix',
                      '/usr' if usr_tree else tmp], env=env)
        check(result.returncode == 0, f'cmake --install failed:\n{result.stdout}{result.stderr}')
        yield pathlib.Path(tmp)


def files_under(root):
    return {p.relative_to(root).as_posix() for p in root.rglob('*') if not p.is_dir()}


def expected_files(args, sizes):
    return ({f'bin/{PROGRAM}',
             f'share/applications/{args.app_id}.desktop',
             f'share/metainfo/{args.app_id}.metainfo.xml'}
            | {f'share/icons/hicolor/{n}x{n}/apps/{args.app_id}.png' for n in sizes})


def icon_images(args):
    ico = images.read_ico_32bit(pathlib.Path(args.ico).read_bytes())
    check(ico, f'{args.ico} holds no 32-bit image')
    return ico


def read_desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding='utf-8')
    check(parser.has_section('Desktop Entry'), f'{path} has no [Desktop Entry] group')
    return parser['Desktop Entry']


def check_layout(args):
    ico = icon_images(args)
    with staged(args) as prefix:
        found = files_under(prefix)
        wanted = expected_files(args, sorted(ico))
        check(found == wanted, f'installed files differ: missing {sorted(wanted - found)}, '
                               f'unexpected {sorted(found - wanted)}')
        program = prefix / 'bin' / PROGRAM
        check(os.access(program, os.X_OK), f'{program} is not executable')
        check(program.read_bytes()[:4] == b'\x7fELF', f'{program} is not an ELF file')

        for size, picture in sorted(ico.items()):
            path = prefix / f'share/icons/hicolor/{size}x{size}/apps/{args.app_id}.png'
            try:
                width, height, rows = images.read_png(path.read_bytes())
            except images.ImageError as e:
                raise Failure(f'{path}: {e}')
            check((width, height) == (size, size), f'{path} is {width}x{height}, not {size}x{size}')
            differing = [(x, y) for y in range(size) for x in range(size)
                         if rows[y][x] != picture[y][x]]
            if differing:
                x, y = differing[0]
                raise Failure(f'{path}: {len(differing)} pixels differ from the icon\'s '
                              f'{size}x{size} image, the first at ({x}, {y}): '
                              f'{rows[y][x]} against {picture[y][x]}')
            print(f'{size}x{size}: a PNG of the icon\'s {size}x{size} image, pixel for pixel')

        # The entry, the metadata and the icon find each other by the application's id.
        entry = read_desktop_entry(prefix / f'share/applications/{args.app_id}.desktop')
        check(entry.get('Icon') == args.app_id, f'Icon={entry.get("Icon")}, not {args.app_id}')
        exec_words = entry.get('Exec', '').split()
        check(exec_words[:1] == [PROGRAM], f'Exec={entry.get("Exec")} does not run {PROGRAM}')
        meta = ET.parse(prefix / f'share/metainfo/{args.app_id}.metainfo.xml').getroot()
        for path, value in [('id', args.app_id),
                            ("launchable[@type='desktop-id']", f'{args.app_id}.desktop'),
                            ('provides/binary', PROGRAM)]:
            element = meta.find(path)
            found_value = None if element is None else element.text
            check(found_value == value, f'metainfo {path} is {found_value!r}, not {value!r}')
    print(f'installed: {", ".join(sorted(found))}')


# Keys of the desktop entry beyond what the validator demands: how menus find and show it.
DESKTOP_KEYS = [
    ('Type', lambda v: v == 'Application'),
    ('Name', lambda v: v == PROGRAM),
    ('Name[ja]', bool),
    ('Comment', bool),
    ('Comment[ja]', bool),
    ('Terminal', lambda v: v == 'false'),
    ('StartupWMClass', lambda v: v == PROGRAM),  # the class Qt gives the program's windows
    ('Categories', lambda v: {'AudioVideo', 'Audio'} <= set(v.split(';'))),
]


def check_desktop_entry(args):
    with staged(args) as prefix:
        path = prefix / f'share/applications/{args.app_id}.desktop'
        result = run(['desktop-file-validate', str(path)])
        report = (result.stdout + result.stderr).strip()
        check(result.returncode == 0 and not report,
              f'desktop-file-validate (exit {result.returncode}):\n{report}')
        entry = read_desktop_entry(path)
        for key, good in DESKTOP_KEYS:
            check(key in entry and good(entry[key]), f'{key}={entry.get(key)} is not right')
    print(f'desktop-file-validate: no remarks on {args.app_id}.desktop')


def check_metainfo(args):
    with staged(args, usr_tree=True) as root:
        result = run(['appstreamcli', 'validate-tree', '--no-net', '--strict', '--pedantic',
                      str(root)])
        report = (result.stdout + result.stderr).strip()
        print(report)
        check(result.returncode == 0, f'appstreamcli validate-tree exited {result.returncode}')


# Each alternative of a Depends field, its package name without the version.
def dependency_names(depends):
    return {re.split(r'[\s(]', alt.strip(), maxsplit=1)[0]
            for item in depends.split(',') for alt in item.split('|') if alt.strip()}


PACKAGE_FIELDS = [('Package', 'ferrotone'), ('Section', 'sound')]
REQUIRED_DEPENDENCIES = ['libc6', 'libstdc++6', 'libqt6core6', 'libqt6gui6', 'libqt6widgets6',
                         'libpulse0', 'qt6-qpa-plugins', 'fonts-ipafont-gothic']
SOUND_SERVERS = ['pulseaudio', 'pipewire', 'pipewire-pulse', 'wireplumber']


def check_package(args):
    with tempfile.TemporaryDirectory(prefix='ferrotone-package-') as out:
        config = os.path.join(args.build, 'CPackConfig.cmake')
        result = run([args.cpack, '--config', config, '-G', 'DEB', '-B', out])
        check(result.returncode == 0, f'cpack failed:\n{result.stdout}{result.stderr}')
        debs = sorted(pathlib.Path(out).glob('*.deb'))
        check(len(debs) == 1, f'cpack made {[d.name for d in debs]}, not one package')
        deb = str(debs[0])

        fields = {}
        for name in ['Package', 'Section', 'Architecture', 'Maintainer', 'Depends', 'Description']:
            fields[name] = run(['dpkg-deb', '-f', deb, name]).stdout.strip()
        for name, value in PACKAGE_FIELDS:
            check(fields[name] == value, f'{name}: {fields[name]!r}, not {value!r}')
        arch = run(['dpkg', '--print-architecture']).stdout.strip()
        check(fields['Architecture'] == arch, f'Architecture: {fields["Architecture"]}')
        check(fields['Maintainer'] and fields['Description'], 'no Maintainer or Description')
        names = dependency_names(fields['Depends'])
        missing = [p for p in REQUIRED_DEPENDENCIES if p not in names]
        check(not missing, f'Depends: {fields["Depends"]} lacks {missing}')
        servers = [p for p in SOUND_SERVERS if p in names]
        check(not servers, f'Depends names sound servers {servers}: {fields["Depends"]}')

        listing = run(['dpkg-deb', '-c', deb])
        check(listing.returncode == 0, f'dpkg-deb -c failed: {listing.stderr}')
        packed = {}
        for line in listing.stdout.splitlines():
            mode, *_, path = line.split(maxsplit=5)
            if not mode.startswith('d'):
                packed[path.removeprefix('./')] = mode
        with staged(args, usr_tree=True) as root:
            installed = files_under(root)
        check(set(packed) == installed, f'the package holds {sorted(set(packed) ^ installed)} '
                                        f'unlike the install')
        check(packed[f'usr/bin/{PROGRAM}'].startswith('-rwxr-xr-x'),
              f'usr/bin/{PROGRAM} is packed as {packed[f"usr/bin/{PROGRAM}"]}')
        print(f'{debs[0].name}: {len(packed)} files as installed')
        print(f'Depends: {fields["Depends"]}')


CHECKS = {'layout': check_layout, 'desktop-entry': check_desktop_entry,
          'metainfo': check_metainfo, 'package': check_package}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('check', choices=CHECKS)
    for option in ['--build', '--app-id', '--ico', '--cmake', '--cpack']:
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    try:
        CHECKS[args.check](args)
    except Failure as e:
        print(f'FAIL: {e}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())

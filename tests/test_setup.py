"""The set-up that the README's two commands share (scripts/setup.sh).

Its Debian part runs here against stand-ins for dpkg-query, apt-get, sudo
and id placed first on PATH (--packages-only: nothing is built), so the
decisions are checked without touching the machine's packages.
"""

import os
import pathlib
import re
import stat
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
SETUP = ROOT / "scripts" / "setup.sh"


def readme_commands():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = re.search(r"^## Set-up\n(.*?)^## ", text, re.M | re.S).group(1)
    return re.findall(r"^```\w*\n(.*?)^```", section, re.M | re.S)


def test_the_readme_set_up_is_two_commands_and_ci_runs_the_second():
    blocks = readme_commands()
    assert len(blocks) == 2 and all(len(b.strip().splitlines()) == 1 for b in blocks), blocks
    build, tests = (b.strip() for b in blocks)
    assert build.startswith("bash scripts/setup.sh") and "examples/monthly_report.py" in build
    ci = (ROOT / ".ci" / "run").read_text().splitlines()
    assert tests in ci, "CI must run the README's test command as it is written"


def package_lists():
    text = SETUP.read_text()
    lists = {}
    for name in ("BUILD_PACKAGES", "TEST_PACKAGES"):
        (body,) = re.findall(rf"^{name}=\((.*?)\)$", text, re.M)
        lists[name] = body.split()
    return lists


def tool(directory, name, body):
    path = directory / name
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(path.stat().st_mode | stat.S_IEXEC)


@pytest.fixture
def fake_machine(tmp_path):
    """Runs setup.sh with stand-ins: `installed` packages are known to
    dpkg-query, apt-get and sudo write their calls to a log."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    log = tmp_path / "log"
    tool(bin_dir, "dpkg-query", 'for p; do :; done\n'
         'grep -qx "$p" "$FAKE_INSTALLED" && { printf "ii "; exit 0; }\n'
         'echo "dpkg-query: no packages found matching $p" >&2; exit 1\n')
    tool(bin_dir, "apt-get", f'echo "apt-get $*" >> {log}\n')

    def run(installed, uid=0, sudo=None, args=("--packages-only",)):
        (tmp_path / "installed").write_text("\n".join(installed) + "\n")
        tool(bin_dir, "id", f'echo {uid}\n')
        if sudo == "no password":
            tool(bin_dir, "sudo", f'[ "$1" = -n ] && shift\necho "sudo $*" >> {log}\n"$@"\n')
        elif sudo == "asks a password":
            tool(bin_dir, "sudo", 'exit 1\n')
        else:
            tool(bin_dir, "sudo", 'echo "sudo: not found" >&2; exit 127\n')
        log.write_text("")
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
                   FAKE_INSTALLED=str(tmp_path / "installed"), PYTHON=sys.executable)
        r = subprocess.run(["bash", str(SETUP), *args], env=env, capture_output=True,
                           text=True, timeout=120)
        return r, log.read_text().splitlines()

    return run


def test_package_lists_split_build_and_tests():
    lists = package_lists()
    assert {"pkg-config", "libpcre2-dev"} <= set(lists["BUILD_PACKAGES"])
    assert "libgtest-dev" in lists["TEST_PACKAGES"]
    assert not set(lists["BUILD_PACKAGES"]) & set(lists["TEST_PACKAGES"])


def test_nothing_installed_twice(fake_machine):
    lists = package_lists()
    r, calls = fake_machine(lists["BUILD_PACKAGES"] + lists["TEST_PACKAGES"],
                            args=("--packages-only", "--tests"))
    assert r.returncode == 0, r.stderr
    assert calls == []


@pytest.mark.parametrize("uid, sudo, prefix", [(0, None, ""), (1000, "no password", "sudo ")])
def test_missing_packages_are_installed(fake_machine, uid, sudo, prefix):
    build = package_lists()["BUILD_PACKAGES"]
    r, calls = fake_machine(build[1:], uid=uid, sudo=sudo)
    assert r.returncode == 0, r.stderr
    apt = [c.removeprefix("sudo ") for c in calls if c.startswith("apt-get")]
    assert apt[0].startswith("apt-get update")
    assert apt[1].startswith("apt-get install") and apt[1].split()[-1:] == build[:1]
    if prefix:
        assert [c for c in calls if c.startswith("sudo ")]


@pytest.mark.parametrize("sudo", [None, "asks a password"])
def test_without_root_or_sudo_it_stops_with_the_command(fake_machine, sudo):
    lists = package_lists()
    tests = lists["TEST_PACKAGES"]
    r, calls = fake_machine(lists["BUILD_PACKAGES"], uid=1000, sudo=sudo,
                            args=("--tests",))  # would build, were it not stopped
    assert r.returncode != 0
    assert calls == []
    assert f"sudo apt-get install -y {' '.join(tests)}" in r.stderr
    assert "building" not in r.stdout

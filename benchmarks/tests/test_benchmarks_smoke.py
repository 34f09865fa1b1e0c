"""Smoke test of the benchmark suite: runs it with --quick at the smallest
sizes with whatever peers are installed and checks the shape of the results
JSON. No timing is asserted."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

try:
    import brindel  # noqa: F401
except ImportError:
    pytest.skip("brindel is not importable", allow_module_level=True)

WORKLOADS = {
    "build",
    "memory_build",
    "to_json",
    "to_dict",
    "memory_finder",
    "finder",
    "search_rare",
    "search_common",
    "search_first",
    "search_trim",
    "search_rows",
    "search_col_rows",
    "search_row_cols",
    "latency_rare",
    "latency_first",
    "scaling",
    "write_1000",
    "memory_write",
    "read_1000",
    "memory_read",
}
FILE_ARGS = ["--file-sizes", "1000", "--file-cols", "50", "--file-memory-cells", "1000"]
PEER_MODULES = {
    "openpyxl_typed": "openpyxl",
    "openpyxl_texts": "openpyxl",
    "xlsxwriter_typed": "xlsxwriter",
    "xlsxwriter_texts": "xlsxwriter",
    "orjson_prebuilt": "orjson",
    "orjson_build": "orjson",
    "orjson_loads": "orjson",
    "pandas": "pandas",
    "pyexcelerate": "pyexcelerate",
    "rustpy_xlsxwriter": "rustpy_xlsxwriter",
    "calamine": "python_calamine",
    "calamine_finder": "python_calamine",
}
#: Peers hidden from the second run, which checks that the file workloads
#: run on without them.
HIDDEN = ("python_calamine", "pyexcelerate", "rustpy_xlsxwriter")
HIDE = """
import sys


class _Hide:
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] in {hidden!r}:
            raise ModuleNotFoundError(f"No module named {{name!r}} (hidden by the smoke test)")
        return None


sys.meta_path.insert(0, _Hide())
"""


def _installed(module):
    try:
        __import__(module)
    except ImportError:
        return False
    return True


def _run(out, args, path_first=()):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([*path_first, str(ROOT)] + [p for p in [env.get("PYTHONPATH")] if p])
    cmd = [sys.executable, "-m", "benchmarks", "--quick", *args, "--out", str(out / "results.json")]
    proc = subprocess.run(cmd, cwd=ROOT, env=env, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    data = json.loads((out / "results.json").read_text())
    data["_dir"] = out
    data["_stdout"] = proc.stdout
    return data


@pytest.fixture(scope="module")
def results(tmp_path_factory):
    out = tmp_path_factory.mktemp("bench")
    plots = str(out) if _installed("matplotlib") else "-"
    args = [
        "--build-rows", "10",
        "--build-cols", "10",
        "--finder-cells", "2000",
        "--latency-cells", "100",
        "--scaling-sizes", "1000,2000",
        *FILE_ARGS,
        "--plots", plots,
    ]
    return _run(out, args)


@pytest.fixture(scope="module")
def without_peers(tmp_path_factory):
    """The file workloads with some peers hidden: in this process tree they
    cannot be imported, even by the memory subprocesses."""
    out = tmp_path_factory.mktemp("bench-hidden")
    hide = out / "hide"
    hide.mkdir()
    (hide / "sitecustomize.py").write_text(HIDE.format(hidden=set(HIDDEN)))
    return _run(out, ["--only", "write,read", *FILE_ARGS, "--plots", "-"], path_first=[str(hide)])


def test_top_level(results):
    for key in ("schema", "created", "machine", "versions", "settings", "method", "workloads", "targets"):
        assert key in results
    assert results["quick"] is True
    assert results["load_before"] is None or len(results["load_before"]) == 3


def test_every_workload_is_there(results):
    ids = {w["id"] for w in results["workloads"]}
    assert WORKLOADS <= ids


def _module_of(key):
    return PEER_MODULES.get(key) or next(
        (m for m in ("orjson", "pandas", "openpyxl", "xlsxwriter") if key.startswith(m)),
        None,
    )


def _is_memory(w):
    return w["unit"] == "bytes per cell"


def _check_implementations(results):
    for w in results["workloads"]:
        if w["id"] == "scaling":
            continue
        assert w["implementations"], w["id"]
        roles = {i["role"] for i in w["implementations"]}
        assert {"project", "peer"} <= roles <= {"project", "peer", "bound"}, w["id"]
        # The file workloads read what XlsxWriter writes, and today's
        # brindel.xlsx writes and reads through XlsxWriter and openpyxl.
        files = w["group"] in ("write", "read")
        no_input = w["group"] == "read" and not _installed("xlsxwriter")
        project_needs = not (_installed("xlsxwriter") and _installed("openpyxl"))
        for i in w["implementations"]:
            assert i["status"] in ("ok", "unavailable")
            module = _module_of(i["key"])
            if module and not _installed(module) or no_input:
                assert i["status"] == "unavailable", (w["id"], i)
                assert i["reason"]
                continue
            if i["role"] == "peer" and module is None or i["key"] == "brindel" and not (files and project_needs):
                assert i["status"] == "ok", (w["id"], i)
            if files and i["key"] in ("read_sheets", "read_sheets_finder") and not project_needs:
                assert i["status"] == "ok", (w["id"], i)
            if i["status"] != "ok":
                assert i["reason"]
                continue
            if _is_memory(w):
                assert i["bytes_per_cell"] >= 0 and i["cells"] > 0
            else:
                assert i["min_s"] <= i["median_s"] <= i["max_s"]
                assert len(i["rounds_s"]) >= 1


def test_implementations(results):
    _check_implementations(results)


def _check_ratios(results):
    for w in results["workloads"]:
        if w["id"] == "scaling":
            continue
        peers = {i["key"] for i in w["implementations"] if i["role"] == "peer" and i["status"] == "ok"}
        ok = {i["key"] for i in w["implementations"] if i["role"] == "project" and i["status"] == "ok"}
        primary = w["primary"]
        if _is_memory(w):
            # Only the primary has ratios; too few cells for its growth to
            # show at this size leaves it without.
            projects = {primary} & set(w["ratios"])
        else:
            # A primary that cannot run here (a function still to come) has
            # none; the other project implementations still have theirs.
            projects = ok
            assert set(w["ratios"]) == ok, w["id"]
        for key in projects:
            assert set(w["ratios"][key]) == peers, w["id"]
            # A memory growth can round to 0 at these sizes; a time cannot.
            low = 0 if _is_memory(w) else 1e-12
            assert all(r is None or r >= low for r in w["ratios"][key].values()), w["ratios"]


def test_ratios(results):
    _check_ratios(results)


def test_limit_rows(results):
    for w in results["workloads"]:
        if w["group"] != "search":
            continue
        lim = w["limit"]
        if lim["status"] == "ok":
            assert lim["two_threads"]["ns_per_text"] > 0
            assert lim["one_thread"]["texts"] == w["size"]["cells"]
            assert "readable_sheet" in lim["distance"]


def test_scaling_and_targets(results):
    scaling = next(w for w in results["workloads"] if w["id"] == "scaling")
    assert set(scaling["series"]) == {"build", "to_json", "create_finder", "search"}
    for series in scaling["series"].values():
        assert [p["cells"] for p in series["project"]] == [1000, 2000]
    for t in results["targets"]:
        assert t["met"] in (True, False, None)
        assert t["workload"] and t["target"]


def test_plots(results):
    if not _installed("matplotlib"):
        pytest.skip("matplotlib is not installed")
    for name in ("ratios.png", "scaling.png"):
        assert (results["_dir"] / name).stat().st_size > 0


def test_file_workloads(results):
    writes = [w for w in results["workloads"] if w.get("family") == "write"]
    assert [w["size"] for w in writes] == [{"cells": 1000, "rows": 20, "cols": 50}]
    for w in writes:
        written = [i for i in w["implementations"] if i["status"] == "ok"]
        assert all(i["file_bytes"] > 0 for i in written), w["implementations"]
        by = {i["key"]: i for i in written}
        if "brindel" in by and "xlsxwriter" in by:
            assert w["file_size_ratio"] == by["brindel"]["file_bytes"] / by["xlsxwriter"]["file_bytes"]
    reads = [w for w in results["workloads"] if w.get("family") == "read"]
    assert [w["size"]["cells"] for w in reads] == [1000]
    for w in reads:
        assert w["primary"] == "read_finder"
    memory = {w["id"]: w for w in results["workloads"] if w["id"] in ("memory_write", "memory_read")}
    assert {w["size"]["cells"] for w in memory.values()} == {1000}
    targets = {(t["workload"], t["target"]) for t in results["targets"]}
    for wanted in (
        ("write: 1,000 cells, end to end", ">= 12x XlsxWriter (typed values + close)"),
        ("write: 1,000 cells, file size", "<= 1.05x XlsxWriter's file"),
        ("memory: write, 1,000 cells", "<= 80 bytes per cell of build + write"),
        ("read: 1,000 cells, read_finder", ">= 2x python-calamine to_python"),
        ("memory: read_finder, 1,000 cells", "<= python-calamine to_python's bytes per cell"),
    ):
        assert wanted in targets


def test_file_workloads_without_peers(without_peers):
    ids = {w["id"] for w in without_peers["workloads"]}
    assert ids == {"write_1000", "memory_write", "read_1000", "memory_read"}
    for w in without_peers["workloads"]:
        for i in w["implementations"]:
            if _module_of(i["key"]) in HIDDEN:
                assert i["status"] == "unavailable" and "hidden by the smoke test" in i["reason"], (w["id"], i)
    _check_ratios(without_peers)
    for t in without_peers["targets"]:
        if "calamine" in t["target"] or "pyexcelerate" in t["target"] or "rustpy" in t["target"]:
            assert t["met"] is None, t

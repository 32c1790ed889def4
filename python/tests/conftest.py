"""Fixtures of the boot tests: the built module, image and boot libraries,
folders to boot from, and a child interpreter per scenario (the
environment and the once-per-process boot persist)."""
import json
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_DIR = os.environ.get("PLOV_MODULE_DIR", "")
KERNEL_DIR = os.environ.get("XQ_MODULE_DIR", "")
BOOTLIB_DIR = os.environ.get("XQ_BOOTLIB_DIR", "")

# Variables a scenario may set; none leaks in from the caller's environment.
BOOT_VARIABLES = [
    "XQ_PATHLIST", "XQPATH", "CMDLINE_XQPATH", "PRE_XQPATH", "POST_XQPATH", "XQMK", "XQMKNAME", "XQDEBUG",
    "XQDEFV", "WHICHXQ", "WUSEIS", "ZOVV9_OPTIONS", "ZOVROOT", "XQ_Default_Options", "XQ_CMDLINE_OPTIONS",
    "XQ_RTRACE_ON", "ZEL_CLIENT_LOG_CONFIG",
]


@pytest.fixture(scope="session")
def built():
    for path in (MODULE_DIR, KERNEL_DIR, BOOTLIB_DIR):
        assert path and os.path.isdir(path), "run under ctest, which names the build's folders"
    return {"module": MODULE_DIR, "kernel": KERNEL_DIR, "bootlibs": BOOTLIB_DIR}


@pytest.fixture
def image_dir(tmp_path, built):
    """A private folder holding the kernel image under both names."""
    folder = tmp_path / "image"
    folder.mkdir()
    for name in ("xqmk.so", "xqmkd.so"):
        shutil.copy(os.path.join(built["kernel"], name), folder / name)
    return str(folder)


def private_dir(tmp_path, name, files=(), built=None):
    folder = tmp_path / name
    folder.mkdir(mode=0o700)
    for source, target in files:
        shutil.copy(source, folder / target)
    return str(folder)


@pytest.fixture
def run(built, tmp_path):
    """Runs a scenario in a child interpreter; returns its result and output."""
    def run_scenario(scenario, env=None, cwd=None, module_dir=None):
        child_env = {k: v for k, v in os.environ.items() if k not in BOOT_VARIABLES}
        child_env["PYTHONPATH"] = module_dir or built["module"]
        child_env["XQ_MODULE_PATH"] = built["kernel"]
        child_env["PLOV_SCENARIO"] = json.dumps(scenario)
        child_env.update(env or {})
        done = subprocess.run([sys.executable, os.path.join(HERE, "child.py")], env=child_env, cwd=cwd or str(tmp_path),
                              capture_output=True, text=True, timeout=60)
        lines = [l for l in done.stdout.splitlines() if l.startswith("RESULT:")]
        assert lines, f"child failed ({done.returncode}): {done.stderr}"
        result = json.loads(lines[-1][len("RESULT:"):])
        result["stdout"] = done.stdout
        result["stderr"] = done.stderr
        return result
    return run_scenario

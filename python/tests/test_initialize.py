"""The module function InitializeXQ: once per process, and what follows a boot."""
import os
import shutil

from conftest import private_dir


def initialize(path, **extra):
    return dict(call="initialize", path=path, env=["XQ_PATHLIST"], **extra)


def test_second_call_returns_the_same_handle_and_leaves_the_environment(run, image_dir):
    r = run(initialize(image_dir, steps=["again"]))
    assert r["booted"] and r["again_same"] and r["again_exception"] is None
    assert r["again_pathlist"] == "/changed/by/test"


def test_failures_raise(run, image_dir):
    cases = [
        # (kernel presets, exception, text)
        ({"XQK_FAIL_BOOT": "no licence for this host"}, "RuntimeError",
         "Booting the XQ subsystem failed: no licence for this host"),
        ({"XQK_FAIL_FACTORY": "xqThreadMorph"}, "RuntimeError", "Morphing of XQ thread failed"),
    ]
    for env, kind, text in cases:
        r = run(initialize(image_dir, inspect=False, steps=[]), env=env)
        assert not r["booted"]
        assert r["exception"] == [kind, text]
        # a failed boot closes the image; a failed morph shuts the kernel down and closes it
        assert r["images"] == []
        assert r["exported_is_handle"] is False


def test_boot_error_text_is_cut_to_what_the_exception_holds(run, image_dir):
    r = run(initialize(image_dir), env={"XQK_FAIL_BOOT": "r" * 400})
    kind, text = r["exception"]
    assert text == "Booting the XQ subsystem failed: " + "r" * 127


def test_logging_configuration(run, image_dir, tmp_path):
    config = tmp_path / "log.xml"
    config.write_text("<configuration/>")
    cases = [
        # (environment, exception, configured by this boot)
        ({"ZEL_CLIENT_LOG_CONFIG": str(config)}, None, True),
        ({"ZEL_CLIENT_LOG_CONFIG": str(tmp_path / "missing.xml")},
         ["OSError", "Could not load file in ZEL_CLIENT_LOG_CONFIG"], False),
        ({"ZEL_CLIENT_LOG_CONFIG": str(tmp_path / "missing.xml"), "XQK_LOG_CONFIGURED": "1"}, None, False),
        ({}, None, False),
    ]
    for env, exception, configured in cases:
        r = run(initialize(image_dir, steps=["again"]), env=env)
        assert r["exception"] == exception, env
        # the boot went on: the handle is there for the next call
        assert r["again_same"] or exception, env
        attempted = [c for c in r["calls"] if c.startswith("log.configure")]
        if configured:
            assert attempted == ["log.configure " + str(config)]
        elif "XQK_LOG_CONFIGURED" in env or not env:
            assert attempted == []


def test_cryptography_extension_loaded_when_the_block_asks(run, image_dir):
    for word, loaded in (("0", True), ("1", False)):
        r = run(initialize(image_dir), env={"XQK_CRYPTO_WORD": word})
        assert ("ext.load xqeeam" in r["calls"]) == loaded
        # the boot's own thread morph is undone
        assert "thread.morph plov thread" in r["calls"] and "thread.unmorph" in r["calls"]
        # floating-point exceptions are masked (dispatcher operation 45)
        assert 45 in r["dispatched"]


def test_destroy_restores_the_earlier_handle_and_closes_the_image(run, image_dir):
    r = run(initialize(image_dir, inspect=False, steps=["destroy"]))
    assert r["booted"] and r["exported_is_handle"]
    assert r["images"] == [image_dir + "/xqmk.so"]
    assert r["exported_after_destroy"] is None
    assert r["images_after_destroy"] == []


def test_installer_record_patched_into_a_copy(run, image_dir, tmp_path, built):
    copy_dir = private_dir(tmp_path, "installed")
    target = os.path.join(copy_dir, "_py314plov.so")
    shutil.copy(os.path.join(built["module"], "_py314plov.so"), target)
    with open(target, "r+b") as f:
        data = f.read()
        at = data.index(b"Install_XQPATH=0")
        assert data.count(b"Install_XQPATH=0") == 1
        f.seek(at + 16)
        f.write(b"0" + image_dir.encode() + b"\0")
    empty = private_dir(tmp_path, "empty")
    r = run(initialize(empty), module_dir=copy_dir)
    assert r["booted"]
    assert r["env:XQ_PATHLIST"] == empty + ":" + image_dir

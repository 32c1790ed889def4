"""Booting the kernel image from Python: each scenario in its own child
interpreter."""
import os
import shutil
import stat

import pytest

from conftest import private_dir

BUILT_IN = "/usr/local/lib/plov-xq:/opt/zov/zarn/home/ZOVFoundation/zovexe/:"
PATHS = ["XQ_PATHLIST", "CMDLINE_XQPATH", "ZOVROOT", "XQ_Default_Options", "XQ_RTRACE_ON", "XQ_CMDLINE_OPTIONS"]


def bootopt(argv, flags=(), **extra):
    return dict(call="bootopt", argv=list(argv), flags=list(flags), env=PATHS, **extra)


def initialize(path, **extra):
    return dict(call="initialize", path=path, env=PATHS, **extra)


def test_search_path_sources(run, image_dir, tmp_path):
    empty = private_dir(tmp_path, "empty")
    cases = [
        # (what, search path argument, environment, expected XQ_PATHLIST)
        ("argument", image_dir, {}, image_dir),
        ("empty argument falls back", "", {"XQ_PATHLIST": image_dir}, image_dir),
        ("XQ_PATHLIST", None, {"XQ_PATHLIST": image_dir}, image_dir),
        ("XQPATH, also the kernel path", None, {"XQPATH": image_dir}, image_dir + ":" + image_dir),
        ("argument wins", image_dir, {"XQ_PATHLIST": empty}, image_dir),
    ]
    for what, path, env, pathlist in cases:
        r = run(initialize(path), env=env)
        assert r["booted"], (what, r)
        assert r["env:XQ_PATHLIST"] == pathlist, what
        assert r["boot_args"] == ["/tmp/.", "-set", "xqopt", "-nosignals", "-set", "xqpath", path or (
            env.get("XQ_PATHLIST") or env.get("XQPATH"))], what
        assert r["boot_flags"] == ["delaylaunch", "noauth"], what
        assert r["exported_is_handle"], what


def test_built_in_list_when_nothing_names_a_path(run):
    r = run(initialize(None))
    assert not r["booted"]
    kind, text = r["exception"]
    assert kind == "RuntimeError"
    assert text.startswith("Booting the XQ subsystem failed:  Cannot Locate [xqmk.so] in [" + BUILT_IN[:40])


@pytest.mark.parametrize("image,kind,build", [("XQDEBUG", 1, "xqmkd"), (None, 0, "xqmk")])
def test_debug_image(run, image_dir, image, kind, build):
    r = run(initialize(image_dir), env={"XQDEBUG": "1"} if image else {})
    assert r["booted"] and r["build"] == build and r["kind"] == kind
    assert r["image_name"] == build + ".so"


def test_image_named_by_xqmkname(run, image_dir, tmp_path):
    under = "n" * 251 + ".so"  # 254 bytes
    shutil.copy(os.path.join(image_dir, "xqmk.so"), os.path.join(image_dir, under))
    r = run(initialize(image_dir, image_names=[under]), env={"XQMKNAME": under})
    assert r["booted"] and r["kind"] == 2 and r["image_name"] == under
    at = "n" * 252 + ".so"  # 255 bytes: too long, the standard image instead
    r = run(initialize(image_dir), env={"XQMKNAME": at})
    assert r["booted"] and r["kind"] == 0 and r["image_name"] == "xqmk.so"


def test_xqmk_directories_come_first(run, image_dir, tmp_path, built):
    first = private_dir(tmp_path, "first", [(os.path.join(built["kernel"], "xqmk.so"), "xqmk.so")])
    r = run(initialize(image_dir), env={"XQMK": "::" + first + "::", "WHICHXQ": "1"})
    assert r["booted"]
    assert "XQ: [" + first + "/xqmk.so]" in r["stdout"]
    assert r["images"] == [first + "/xqmk.so"]


def test_failed_candidates_stop_the_search(run, image_dir, tmp_path, built):
    broken = private_dir(tmp_path, "broken")
    with open(os.path.join(broken, "xqmk.so"), "wb") as f:
        f.write(b"not a shared object")
    no_entry = private_dir(tmp_path, "noentry", [(os.path.join(built["bootlibs"], "kvix.so"), "xqmk.so")])
    cases = [
        # (argument, environment, start of the boot's error text)
        (broken + ":" + image_dir, {}, " Cannot dlopen [xqmk.so] : [" + broken + "/xqmk.so"),
        (image_dir, {"XQMK": broken}, " Cannot dlopen [xqmk.so] : ["),
        (no_entry + ":" + image_dir, {}, " 'xqBoot'  Entry point missing : [xqmk.so]"),
    ]
    for path, env, error in cases:
        r = run(initialize(path), env=env)
        assert not r["booted"], path
        kind, text = r["exception"]
        assert kind == "RuntimeError"
        assert text.startswith("Booting the XQ subsystem failed: " + error[:60]), text


def test_image_without_error_text_room(run, image_dir):
    r = run(bootopt(["/nowhere/prog", "-set", "xqpath", "/no/such/dir"]))
    assert not r["booted"]
    assert r["error"] == " Cannot Locate [xqmk.so] in [/no/such/dir]"


def test_nopath_letters_and_vector_ends(run, image_dir, tmp_path):
    pre, cmd, kern = (private_dir(tmp_path, n) for n in ("pre", "cmd", "kern"))
    env = {"PRE_XQPATH": pre, "XQPATH": kern, "POST_XQPATH": image_dir}
    argv = ["/nowhere/prog", "-set", "xqpath", cmd]
    cases = [
        (argv, ["delaylaunch nopath ct"], pre + ":" + image_dir),
        # letters end at a blank: the "t" is a word of its own
        (argv, ["nopath c t"], ":".join([pre, kern, image_dir])),
        (argv, ["nopath\tct", "nopath p"], image_dir),  # letters of every flag count
        (argv, ["nopath"], ":".join([pre, cmd, kern, image_dir])),
        (argv, ["nopathx c"], ":".join([pre, cmd, kern, image_dir])),
        (["/nowhere/prog", "-set", "xqpath"], [], ":".join([pre, kern, image_dir])),
    ]
    for args, flags, pathlist in cases:
        r = run(bootopt(args, flags), env=env)
        assert r["env:XQ_PATHLIST"] == pathlist, flags
        assert r["env:CMDLINE_XQPATH"] == (cmd if len(args) == 4 else None), flags
        assert r["boot_flags"] == flags


def test_option_environment(run, image_dir):
    r = run(bootopt(["/nowhere/prog", "-rtrace", "on", "-set", "xqopt", "-x", "-set", "unknown", "v",
                     "-set", "xqpath", image_dir, "-rtrace"]))
    assert r["booted"]
    assert r["env:XQ_RTRACE_ON"] == "on"
    assert r["env:XQ_CMDLINE_OPTIONS"] == "-x"
    assert r["env:CMDLINE_XQPATH"] == image_dir


def test_install_roots(run, image_dir, tmp_path):
    root = private_dir(tmp_path, "root")
    os.mkdir(os.path.join(root, "zovexe"))
    cases = [
        # (program path, extra arguments, ZOVV9_OPTIONS, expected ZOVROOT)
        ("/nowhere/prog", [], "-x 1 -set  zovroot\t/r1 -SET ZOVROOT /r2 more", "/r2"),
        ("/nowhere/prog", ["-set", "zovroot", "/a1", "-set", "ZOVROOT", "/a2"], "-set zovroot /r1", "/a2"),
        ("/nowhere/prog", [], "-setzovroot /r1", None),
        ("/x/zovexe/prog", [], None, "/x"),
        ("/x/utilities/bin/prog", [], None, "/x"),
        ("/x/bin/prog", [], None, None),
        (root + "/zovexe/prog", [], None, root),
    ]
    for program, extra, options, expected in cases:
        env = {"ZOVV9_OPTIONS": options} if options else {}
        r = run(bootopt([program, "-set", "xqpath", image_dir] + extra), env=env)
        assert r["booted"], program
        assert r["env:ZOVROOT"] == expected, (program, extra, options)
    # A root with a "zovexe" folder becomes the install path.
    r = run(bootopt([root + "/zovexe/prog", "-set", "xqpath", image_dir]))
    assert r["env:XQ_PATHLIST"] == ":".join([image_dir, root + "/zovexe", root + "/utilities/bin"])


def test_boot_definition_library(run, image_dir, tmp_path, built):
    so = os.path.join(built["bootlibs"], "xqdef.so")
    dat = os.path.join(built["bootlibs"], "xqdef.dat")
    only_so = private_dir(tmp_path, "onlyso", [(so, "xqdef.so")])
    both = private_dir(tmp_path, "both", [(so, "xqdef.so"), (dat, "xqdef.dat")])
    real_both = os.path.realpath(both)
    cases = [
        (only_so, {}, os.path.realpath(only_so) + "/so", "-from so"),
        (both, {}, real_both + "/dat", "-from dat"),
        (both, {"XQDEF_INSTALL": "@XQDEFDIR@:@XQDEFDIR@/x", "XQDEF_OPTIONS": "1opts"}, real_both + ":" + real_both + "/x",
         "opts"),
    ]
    for folder, env, install, options in cases:
        r = run(bootopt([folder + "/prog", "-set", "xqpath", image_dir]), env=env)
        assert r["booted"]
        assert r["env:XQ_PATHLIST"] == image_dir + ":" + install, folder
        assert r["env:XQ_Default_Options"] == options
    r = run(bootopt([both + "/prog", "-set", "xqpath", image_dir]), env={"XQDEFV": "1", "WHICHXQ": "1"})
    out = r["stdout"]
    assert 'realpath("%s") => "%s"' % (both, real_both) in out
    assert "NOTE: XQDEF Location      [%s/xqdef.dat] \n" % both in out
    assert "NOTE:       Install       [%s/dat] \n" % real_both in out
    assert "NOTE:       Options       [-from dat] \n" in out
    assert "NOTE: PUTENV [XQ_PATHLIST=" in out
    assert "XQ: [%s/xqmk.so]" % image_dir in out


def test_boot_libraries_in_shared_folders_are_never_opened(run, image_dir, tmp_path, built):
    shared = tmp_path / "shared"
    shared.mkdir()
    for lib in ("xqdef.so", "kvix.so"):
        shutil.copy(os.path.join(built["bootlibs"], lib), shared / lib)
    os.chmod(shared, 0o777)
    log = str(tmp_path / "kvix.log")
    r = run(bootopt([str(shared) + "/prog", "-set", "xqpath", image_dir]), env={"WUSEIS": "yes", "KVIX_LOG": log},
            cwd=str(shared))
    assert r["booted"]
    assert r["env:XQ_PATHLIST"] == image_dir  # no install path from the library
    assert not os.path.exists(log)
    # /tmp itself: the module's own program path.
    r = run(initialize(image_dir), env={"XQDEFV": "1"})
    assert "XQDEF Location" not in r["stdout"]


def test_boot_information_service(run, image_dir, tmp_path, built):
    cwd = private_dir(tmp_path, "cwd", [(os.path.join(built["bootlibs"], "kvix.so"), "kvix.so")])
    empty = private_dir(tmp_path, "empty")
    cases = [
        # (argv, WUSEIS, found, candidates)
        (["/p", "-set", "xqpath", empty + ":" + image_dir], "yes", True, [empty, image_dir]),
        (["/p", "-set", "imgsrv", "on", "-set", "xqpath", empty], None, False, [empty]),
        (["/p", "-set", "xqpath", image_dir], "y", True, None),  # not three characters: no service
        # a candidate longer than 4,096 bytes is skipped, not cut
        (["/p", "-set", "xqpath", "/" + "d" * 4095 + ":" + image_dir], "yes", True, [image_dir]),
    ]
    for argv, wuseis, found, candidates in cases:
        log = tmp_path / "kvix.log"
        if log.exists():
            log.unlink()
        env = {"KVIX_LOG": str(log)}
        if wuseis:
            env["WUSEIS"] = wuseis
        r = run(bootopt(argv), env=env, cwd=cwd)
        assert r["booted"] == found
        if candidates is None:
            assert not log.exists()
            continue
        lines = log.read_text().splitlines()
        assert lines == ["connect %d 1024" % len(argv)] + ["candidate %s/xqmk.so" % c for c in candidates] + ["close"]


def test_clearing_table_removes_earlier_values(run, image_dir):
    env = {"XQ_CMDLINE_OPTIONS": "old", "CMDLINE_XQPATH": "/old", "XQ_Default_Options": "old", "XQPATH": image_dir}
    r = run(bootopt(["/nowhere/prog"]), env=env)
    assert r["booted"]
    assert r["env:XQ_CMDLINE_OPTIONS"] is None and r["env:CMDLINE_XQPATH"] is None
    assert r["env:XQ_Default_Options"] == ""


def test_root_notes(run, image_dir, tmp_path):
    root = private_dir(tmp_path, "root")
    os.mkdir(os.path.join(root, "zovexe"))
    cases = [
        (root + "/zovexe/prog", ["NOTE: ALT ZOVROOT [%s]\n" % root, 'altroot3: "%s"\n' % root]),
        ("/x/zovexe/prog", ["NOTE: ALT ZOVROOT [/x] Not Valid\n", 'altroot: realpath("/x/zovexe/prog") => '
                            '"/x/zovexe/prog"\n', 'altroot2: "/x/zovexe"\n',
                            "NOTE: XQ Paths accessed from image [ ]\n", "NOTE: PUTENV [ZOVROOT=/x]\n"]),
    ]
    for program, notes in cases:
        r = run(bootopt([program, "-set", "xqpath", image_dir]), env={"XQDEFV": "1"})
        for note in notes:
            assert note in r["stdout"], (program, note)
        # without XQDEFV nothing is printed
        r = run(bootopt([program, "-set", "xqpath", image_dir]))
        assert "NOTE" not in r["stdout"] and "altroot" not in r["stdout"]

"""The package as a citizen of its process: the threads it keeps, calls in
daemon threads when the interpreter exits, and calls beside busy Python
threads. Each case runs in a fresh interpreter, so that its threads and its
exit are its own."""

import os
import subprocess
import sys
import textwrap


def _python(code, timeout=180):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout)


def _lines(done):
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout.split()


def test_calls_in_daemon_threads_end_cleanly_at_exit():
    # Two daemon threads stepping frames without end, one spreading its
    # frames over helpers, when the main thread leaves the interpreter.
    done = _python("""
        import threading, time
        import numpy as np, zentor
        volts = np.zeros((2, 256, 320), np.float32)
        def forever(threads):
            while True:
                zentor.grey_frames(volts, threads=threads)
        for threads in (1, 2):
            threading.Thread(target=forever, args=(threads,), daemon=True).start()
        time.sleep(0.5)
        print("leaving")
    """)
    assert done.returncode == 0 and done.stdout == "leaving\n" and done.stderr == "", done


def _thread_count_code(body):
    return """
        import os, threading
        import numpy as np, zentor
        def threads():
            return len(os.listdir("/proc/self/task"))
        cpus = len(os.sched_getaffinity(0))
        volts = np.resize(np.linspace(0.0, 3.3, 256 * 320, dtype=np.float32), (64, 256, 320))
        expected = zentor.grey_frames(volts, threads=1)
    """ + body


def test_threads_beyond_the_usable_cpus_are_not_made():
    done = _python(_thread_count_code("""
        before = threads()
        assert (zentor.grey_frames(volts, threads=65536) == expected).all()
        assert (zentor.grey_frames(volts, threads=1000) == expected).all()
        print(cpus, before, threads())
    """))
    cpus, before, after = (int(x) for x in _lines(done))
    # The helpers of a default call, at most.
    assert after - before <= cpus - 1, (cpus, before, after)


def test_helpers_of_calls_at_once_end_when_idle():
    # Eight Python threads, each spreading its frames over every usable CPU:
    # up to seven helpers each while they run, then only the default call's
    # helpers are kept.
    done = _python(_thread_count_code("""
        import time
        zentor.grey_frames(volts)  # the helpers a default call keeps
        kept = threads()
        def work():
            for _ in range(3):
                assert (zentor.grey_frames(volts, threads=cpus) == expected).all()
        workers = [threading.Thread(target=work) for _ in range(8)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        deadline = time.monotonic() + 60
        while threads() > kept and time.monotonic() < deadline:
            time.sleep(0.05)
        print(kept, threads())
    """))
    kept, settled = (int(x) for x in _lines(done))
    assert settled <= kept


def test_a_call_beside_a_busy_python_thread_never_waits_for_the_gil_midway():
    # No thread takes the GIL from another (a switch interval of 100 s). A
    # thread waits, sleeping, until a call on the main thread has written
    # its first frame, then runs Python code holding the GIL and watches the
    # call's last frame. The call needs the GIL back only when it returns:
    # it writes all its frames while the busy thread holds the GIL. A call
    # that took the GIL midway (to look for Ctrl-C) would wait there until
    # the busy thread gave up.
    done = _python("""
        import sys, threading, time
        import numpy as np, zentor
        rows = np.linspace(0.5, 2.5, 256, dtype=np.float32)[:, None]
        volts = np.resize(rows + np.zeros((256, 320), np.float32), (512, 256, 320))
        expected = zentor.grey_frames(volts[0])  # every frame's
        UNWRITTEN = 0x5A
        watched = [int(i) for i in np.flatnonzero(expected.ravel() != UNWRITTEN)[::4096]]
        grey = np.full(volts.shape, UNWRITTEN, np.uint8)
        def written(frame):
            return all(int(frame[i]) == int(expected.flat[i]) for i in watched)
        seen = []
        def busy():
            first, last = grey[0].ravel(), grey[-1].ravel()
            while not written(first):
                time.sleep(0.0002)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if written(last):
                    seen.append(True)
                    return
        sys.setswitchinterval(100)
        thread = threading.Thread(target=busy)
        thread.start()
        zentor.grey_frames(volts, out=grey, threads=1)
        thread.join()
        print(len(watched), bool(seen))
    """)
    watched, seen = _lines(done)
    assert int(watched) > 4 and seen == "True"

"""vekoplot's movies: a stretch of records written through ffmpeg.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
from typing import IO, TYPE_CHECKING, Any, cast


if TYPE_CHECKING:
    from .picture import Context

from .. import errors
from .quantities import PROG
from .args import fail
from .picture import Picture, new_figure, record_scales

# ------------------------------------------------------------ movies

class MovieError(Exception):
    pass


class MovieWriter:
    """Frames streamed to ffmpeg as they are drawn, so memory stays flat however long
    the movie. An mp4 is encoded as the frames come. A GIF's frames are kept
    losslessly in a temporary file; at the end one palette is made from all of
    them and every frame is mapped onto it, so that no colour band of any frame
    is lost to another frame's palette. The movie is written in a temporary
    directory beside the output and moved there only when complete."""

    def __init__(self, path: str, width: int, height: int, fps: float) -> None:
        self.path = path
        self.gif = path.lower().endswith(".gif")
        self.tmp = tempfile.mkdtemp(prefix=".vekoplot-", dir=os.path.dirname(os.path.abspath(path)))
        self.result = os.path.join(self.tmp, "movie.gif" if self.gif else "movie.mp4")
        self.frames = os.path.join(self.tmp, "frames.mkv") if self.gif else self.result
        self.log = open(os.path.join(self.tmp, "ffmpeg.log"), "w+")
        cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo",
               "-pix_fmt", "rgba", "-s", f"{width}x{height}", "-framerate", f"{fps:g}", "-i", "-"]
        if self.gif:
            # PNG frames: lossless, small for a figure's flat colours, and the encoder's
            # memory is a third of ffv1's.
            cmd += ["-c:v", "png", "-pix_fmt", "rgb24", "-f", "matroska", self.frames]
        else:
            cmd += ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "mp4", self.result]
        try:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                         stderr=self.log)
        except OSError as e:
            self.abort()
            raise MovieError(f"cannot start ffmpeg: {errors.reason(e)}")

    def ffmpeg_said(self) -> str:
        self.log.flush()
        self.log.seek(0)
        lines = [ln.strip() for ln in self.log.read().splitlines() if ln.strip()]
        return lines[-1] if lines else "ffmpeg failed"

    def frame(self, rgba: Any) -> None:
        try:
            cast(IO[bytes], self.proc.stdin).write(rgba)     # stdin=PIPE
        except (BrokenPipeError, OSError):
            self.proc.wait()
            raise MovieError(self.ffmpeg_said())

    def finish(self) -> None:
        try:
            cast(IO[bytes], self.proc.stdin).close()
        except OSError:
            pass
        if self.proc.wait() != 0:
            raise MovieError(self.ffmpeg_said())
        if self.gif:
            palette = os.path.join(self.tmp, "palette.png")
            for cmd in (["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", self.frames,
                         "-vf", "palettegen=max_colors=256:stats_mode=full:reserve_transparent=0",
                         palette],
                        ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", self.frames,
                         "-i", palette, "-lavfi", "paletteuse=dither=none", "-f", "gif",
                         self.result]):
                if subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=self.log).returncode:
                    raise MovieError(self.ffmpeg_said())
        os.replace(self.result, self.path)
        self.cleanup()

    def abort(self) -> None:
        proc = getattr(self, "proc", None)
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        self.cleanup()

    def cleanup(self) -> None:
        import shutil
        self.log.close() if hasattr(self, "log") else None
        shutil.rmtree(self.tmp, ignore_errors=True)


def movie(ctx: "Context") -> None:

    import matplotlib.pyplot as plt
    args = ctx.args
    every = args.every or 1
    frames = list(range(ctx.window[0], ctx.window[1], every))
    scales = record_scales(ctx, frames)
    fig = new_figure(ctx)
    picture = Picture(fig, ctx, scales)
    fig.canvas.draw()
    width, height = fig.canvas.get_width_height()
    tty = sys.stderr.isatty()
    start = time.monotonic()
    try:
        writer = MovieWriter(args.movie, width, height, args.fps)
    except MovieError as e:
        fail(f"cannot write {args.movie}: {e}")
    # A terminated run removes its temporary files as an interrupted one does.
    signal.signal(signal.SIGTERM, lambda _sig, _frame: sys.exit(128 + signal.SIGTERM))
    print(f"{PROG}: drawing {len(frames)} frames of {width}x{height} into {args.movie}",
          file=sys.stderr, flush=True)
    last_report = start
    try:
        for count, k in enumerate(frames, start=1):
            picture.paint(k)
            fig.canvas.draw()
            writer.frame(fig.canvas.buffer_rgba())
            now = time.monotonic()
            # The first frame at once, then every 10 s, and the last one.
            if tty or count == 1 or count == len(frames) or now - last_report >= 10.0:
                last_report = now
                spent = now - start
                left = spent / count * (len(frames) - count)
                line = (f"{PROG}: frame {count}/{len(frames)} (record {k + 1}, {ctx.when(k)}), "
                        f"{spent / count:.2f} s per frame, {left:.0f} s left")
                print(("\r" + line + "\033[K") if tty else line, file=sys.stderr,
                      end="" if tty else "\n", flush=True)
        writer.finish()
    except MovieError as e:
        writer.abort()
        if tty:
            print(file=sys.stderr)
        fail(f"cannot write {args.movie}: {e}")
    except BaseException:
        writer.abort()
        raise
    if tty:
        print(file=sys.stderr)
    plt.close(fig)
    spent = time.monotonic() - start
    print(f"wrote {args.movie} ({len(frames)} frames of {width}x{height}, "
          f"{1.0 / args.fps:.3g} s each, {len(frames) / args.fps:.1f} s long; rendered in "
          f"{spent:.0f} s, {spent / len(frames):.2f} s per frame)")

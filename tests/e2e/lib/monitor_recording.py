# Reading a recording of the test sink's monitor (raw 48 kHz stereo 32-bit float, as
# own_services.sh.inc's start_recording makes it), for the tests that measure its edges.
import struct


def left_channel(path):
    data = open(path, 'rb').read()
    n = len(data) // 8
    return struct.unpack('<%df' % (2 * n), data[:n * 8])[0::2]


def sound_span(left):
    """The first and last sample louder than 1 % of full scale, or None for a silent recording."""
    loud = [i for i, x in enumerate(left) if abs(x) > 0.01]
    return (loud[0], loud[-1]) if loud else None


def silent_runs(left, first, last, shortest=4800):
    """(start, length) of each run of at least `shortest` samples (100 ms) of digital silence
    between `first` and `last`."""
    runs, quiet = [], 0
    for i in range(first, last + 1):
        if abs(left[i]) < 1e-4:
            quiet += 1
        else:
            if quiet >= shortest:
                runs.append((i - quiet, quiet))
            quiet = 0
    return runs


def full_level_steps(left, start, end, window=960):
    """The largest step between neighbouring samples of each 20 ms stretch from `start` to `end`
    where the tone holds its full level (its samples reach 0.35 both ways), which edges do not."""
    steps = []
    for at in range(start, end - window, window):
        chunk = left[at:at + window]
        if max(chunk) > 0.35 and min(chunk) < -0.35:
            steps.append(max(abs(chunk[i] - chunk[i - 1]) for i in range(1, window)))
    return steps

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


def tone_windows(left):
    """(tone, rms) of each 20 ms window of `left`: the tone from zero crossings, rounded to 110 Hz
    (the tests' tones are multiples of it), 0 for a window mostly below 1 % of full scale."""
    import math
    windows = []
    for at in range(0, len(left) - 960, 960):
        chunk = left[at:at + 960]
        tone = 0
        if sum(1 for x in chunk if abs(x) > 0.01) >= 480:
            crossings = sum(1 for i in range(1, 960) if (chunk[i - 1] < 0) != (chunk[i] < 0))
            tone = int(crossings * 25 / 110 + 0.5) * 110
        windows.append((tone, math.sqrt(sum(x * x for x in chunk) / 960)))
    return windows


def tone_amplitudes(path, channels, rate, tones, edge_ms=100, span_ms=400):
    """A raw 32-bit float recording of `channels` interleaved channels at `rate` Hz: per channel, the
    amplitude of each frequency in `tones` (Hz) over `span_ms` from `edge_ms` after the first sample
    louder than 1 % of full scale on any channel, or None for a silent recording. `span_ms` holds a
    whole number of periods of each tone, so that the tones do not leak into each other."""
    import math
    data = open(path, 'rb').read()
    frames = len(data) // (4 * channels)
    samples = struct.unpack('<%df' % (frames * channels), data[:frames * channels * 4])
    first = next((i // channels for i, x in enumerate(samples) if abs(x) > 0.01), None)
    if first is None:
        return None
    start = first + rate * edge_ms // 1000
    count = rate * span_ms // 1000
    if start + count > frames:
        return None
    result = []
    for c in range(channels):
        chunk = samples[start * channels + c:(start + count) * channels:channels]
        levels = []
        for tone in tones:
            step = 2 * math.pi * tone / rate
            re = sum(x * math.cos(step * n) for n, x in enumerate(chunk))
            im = sum(x * math.sin(step * n) for n, x in enumerate(chunk))
            levels.append(2 * math.hypot(re, im) / count)
        result.append(levels)
    return result

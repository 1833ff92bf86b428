/* Spectral time stretching behind a C interface: changes the duration of interleaved float audio
 * without changing its pitch.
 *
 * Buffers are interleaved f32: the sample of frame f and channel c is at index f x channels + c.
 * Typical use: stretch_create; stretch_seek with stretch_input_latency frames of pre-roll;
 * stretch_process repeatedly (input and output advance in the ratio of the frame counts given to
 * each call); stretch_flush with stretch_output_latency frames at the end; stretch_reset after a jump
 * in the input. Any order of seek, process, flush and reset is accepted.
 *
 * No function lets an exception out: a failure (memory exhaustion, an invalid argument such as a
 * negative frame count or a missing buffer) turns into null or false, with the instance left as far
 * as the operation got. An instance has no internal locking: one thread at a time. */
#ifndef STRETCH_DSP_H
#define STRETCH_DSP_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct stretch_instance stretch_instance;

/* A new instance for `channels` channels, analysing blocks of `block` frames every `interval`
 * output frames; null when an argument is 0 or the instance cannot be built. */
stretch_instance* stretch_create(uint32_t channels, uint32_t block, uint32_t interval);
/* Destroys and frees the instance; null is allowed and does nothing. */
void stretch_destroy(stretch_instance* instance);
/* Input frames a seek should be given to fill the analysis: block - floor(block / 2); 0 for null. */
int64_t stretch_input_latency(const stretch_instance* instance);
/* Frames by which the output trails the input: floor(block / 2); 0 for null. */
int64_t stretch_output_latency(const stretch_instance* instance);
/* Consumes `input_frames` frames and writes `output_frames` frames; either count may be 0 (and its
 * buffer null). */
bool stretch_process(stretch_instance* instance, const float* input, int32_t input_frames, float* output,
                     int32_t output_frames);
/* Loads `frames` frames of history without output; the next block is a jump at `playback_rate`
 * (input frames per output frame). */
bool stretch_seek(stretch_instance* instance, const float* input, int32_t frames, double playback_rate);
/* Writes the tail: `frames` frames (at most the block; later frames are left as they are), then
 * clears the signal state. */
bool stretch_flush(stretch_instance* instance, float* output, int32_t frames);
/* Returns the instance to its state after creation (the random sequence goes on). */
bool stretch_reset(stretch_instance* instance);

#ifdef __cplusplus
}
#endif

#endif

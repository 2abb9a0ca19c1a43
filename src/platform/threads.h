// Threads that work beside the frames for long and that no frame ever waits
// for (the surface painters: their results are polled). (Not the terrain
// workers: without a frame step the caller waits for their patches.) On the software Vulkan driver the
// frame is itself drawn by threads on the same cores, and work beside it at
// the same priority stretches the frame.
#pragma once

// How much nicer than the process's main thread background threads are.
constexpr int kBackgroundNice = 10;

// The niceness of the background: the main thread's plus kBackgroundNice,
// at most 19.
int background_nice();

// Lowers the calling thread's priority to background_nice(), then names it
// (at most 15 characters are kept). Threads it starts inherit both.
// Failures are ignored: the thread then works at the priority it had.
void thread_to_background(const char* name);

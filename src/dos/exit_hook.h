// The end of the process, and the one environment question the screen asks that env() cannot
// answer (set to "" or not set at all).
#pragma once

namespace dos {

// True when the variable is set, also to "".
bool env_is_set(const char* name);
// The action run when the process ends (exit, or a return from main) while it is set, once; a
// second call replaces it, nullptr clears it. The screen restores the terminal through it.
void set_exit_hook(void (*action)(void*), void* context);

}  // namespace dos

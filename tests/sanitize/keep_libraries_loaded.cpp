// Built into the gpu tests of a sanitizer tree only. The Vulkan loader
// unloads the driver and the validation layer at instance destruction, and
// the leak report then cannot name them: what they keep for themselves would
// show as leaks of no module. Unloading nothing keeps every frame named, so
// the suppression file can set aside exactly those two libraries and any
// leak of ours still fails the run.
extern "C" int dlclose(void*) { return 0; }

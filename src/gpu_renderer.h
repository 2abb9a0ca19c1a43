// Forward renderer state. (Filled in by the renderer module.)
#pragma once

struct Renderer {};

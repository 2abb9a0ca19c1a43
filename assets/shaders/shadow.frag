#version 450
// Depth only: the rasteriser writes the depth, nothing else is needed.
void main() {}

// pixel_stub.cpp: placeholder until the pixel-type operations land.
namespace fx::pixel {}

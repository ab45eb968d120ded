// frame_stub.cpp: placeholder until frame access lands.
namespace fx::frame {}

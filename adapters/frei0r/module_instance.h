// What frei0r's entry points drive behind one f0r_instance_t: a plug-in instance of the
// module's own (Instance, frei0r_instance.h) or, inside MLT, a member of the stream its
// render threads share (StreamMember, ordered_stream.h).
#pragma once
#include <cstdint>

namespace lw::frei0r {

class ModuleInstance {
 public:
  virtual ~ModuleInstance() = default;
  // Values outside 0 to 1 are clamped; NaN is ignored; an unknown index does nothing.
  virtual void SetParam(int index, double value) = 0;
  virtual double GetParam(int index) const = 0;
  // One frame at `timeMs` of the host's stream: RGBA8888 in, RGBA8888 out. `in2` is the
  // second source of a composition.
  virtual void Update(double timeMs, const std::uint32_t* in1, const std::uint32_t* in2,
                      std::uint32_t* out) = 0;

  // How the host counts the times it hands in: 0 until its first frame tells, then 1
  // (milliseconds) or 1000 (seconds).
  int timeUnit = 0;
};

}  // namespace lw::frei0r

// Which plug-in this module hosts; the build compiles this file once per module.
namespace lw::frei0r {
extern const char* const kDeliverable;
const char* const kDeliverable = LW_DELIVERABLE;
}  // namespace lw::frei0r

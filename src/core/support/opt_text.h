#pragma once
// A text that may be missing: a field sent as null, a setting not given.

#include <QString>
#include <optional>

namespace vantrel {

using OptText = std::optional<QString>;

}  // namespace vantrel

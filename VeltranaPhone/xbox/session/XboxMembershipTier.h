#pragma once

namespace veltrana::xbox {

// In precedence order: when several apply, the first wins.
enum class XboxMembershipTier { ultimate, premium, essential, pcGamePass };

} // namespace veltrana::xbox

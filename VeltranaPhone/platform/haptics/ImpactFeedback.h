#pragma once

namespace veltrana {

// A light tap that confirms a press on the on-screen controller.
class ImpactFeedback
{
public:
    virtual ~ImpactFeedback();
    virtual void impactOccurred() = 0;
};

// For machines with nothing to tap with: a touchscreen laptop or tablet has no motor.
class NoImpactFeedback final : public ImpactFeedback
{
public:
    void impactOccurred() override {}
};

} // namespace veltrana

#include "platform/host/virtual_pc.h"

#include <algorithm>

#include "platform/host/work_time.h"
#include "platform/platform.h"

namespace host {

VirtualPc::VirtualPc(const pc::MachineOptions& options) {
  auto clock = std::make_unique<pc::VirtualClock>();
  clock_ = clock.get();
  machine_ = std::make_unique<pc::Machine>(std::move(clock), options);
  machine_->vga().emulatedDrawTime = options.frameDrawTime;
  machine_->waitUntil = [this](pc::Nanoseconds t) { AdvanceTo(t); };
  machine_->onProgramTick = [this](uint64_t tick) { AfterProgramTick(tick); };
  pitGeneration_ = machine_->pit().Generation();
  ReloadCoreImage();
  TextPhaseWork().Reset();
  directVideoOutput = true;
  pc::SetCurrentMachine(machine_.get());
}

VirtualPc::~VirtualPc() {
  pc::SetCurrentMachine(nullptr);
}

void VirtualPc::PressKeyAtTick(uint64_t tick, uint16_t key) {
  if (tick <= ProgramTicks()) {
    machine_->keyboard().Press(key);
  } else {
    keys_.emplace_back(tick, key);
  }
}

void VirtualPc::AfterProgramTick(uint64_t tick) {
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (it->first <= tick) {
      machine_->keyboard().Press(it->second);
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
  if (onProgramTick) onProgramTick(tick);
}

void VirtualPc::AdvanceTo(pc::Nanoseconds t) {
  pc::Pit& pit = machine_->pit();
  machine_->CheckClose();
  if (closeAt_ >= 0 && closeAt_ <= t) {
    const pc::Nanoseconds closeAt = closeAt_;
    closeAt_ = -1;
    AdvanceTo(std::max(closeAt, Now()));
    machine_->RequestClose();
    machine_->CheckClose();
  }
  for (;;) {
    if (pit.Generation() != pitGeneration_) {
      // The counter restarted: its first period ends one period later.
      pitGeneration_ = pit.Generation();
      nextTick_ = 1;
    }
    const pc::Nanoseconds due = pit.TickTime(nextTick_);
    if (due > t) break;
    clock_->Set(std::max(due, clock_->Now()));
    ++nextTick_;
    machine_->DeliverTick();
    // A close asked for by a tick's observer is noticed as soon as the
    // interrupt returns, as the live machine does within a few milliseconds.
    machine_->CheckClose();
  }
  clock_->Set(std::max(t, clock_->Now()));
}

int VirtualPc::RunProgram() {
  return host::RunProgram(*machine_);
}

}  // namespace host

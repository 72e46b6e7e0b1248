/*
 * Keeps process-wide output state: the selected kind, two names and a list of virtual outputs. The
 * kind is atomic, the names share one mutex and the list has its own. The list holds plain
 * pointers and owns none, so an output must be unregistered before it is destroyed.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dsound/output/output.h"
#include "platform/dsound/output/virtual_output_registry.h"

namespace dsound {
namespace {

std::atomic<OutputKind> selected{OutputKind::Device};

std::mutex nameMutex;
std::string applicationName;
std::string streamName;

class Registry {
 public:
  void add(VirtualOutput* output) {
    std::lock_guard lock(mutex_);
    outputs_.push_back(output);
  }
  void remove(VirtualOutput* output) {
    std::lock_guard lock(mutex_);
    // Keeps the rest in order: with A, B, C added, removing C makes B the newest; an unknown
    // pointer changes nothing.
    std::erase(outputs_, output);
  }
  VirtualOutput* newest() {
    std::lock_guard lock(mutex_);
    return outputs_.empty() ? nullptr : outputs_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<VirtualOutput*> outputs_;  // in order of creation
};

Registry& VirtualOutputs() {
  static Registry registry;
  return registry;
}

}  // namespace

void SelectOutput(OutputKind kind) {
  selected.store(kind);
}

OutputKind SelectedOutput() {
  return selected.load();
}

void SetApplicationName(const char* name) {
  std::lock_guard lock(nameMutex);
  // Null clears the name, since std::string must not be assigned a null pointer.
  applicationName = name != nullptr ? name : "";
}

std::string ApplicationName() {
  std::lock_guard lock(nameMutex);
  return applicationName;
}

void SetStreamName(const char* name) {
  std::lock_guard lock(nameMutex);
  streamName = name != nullptr ? name : "";
}

std::string StreamName() {
  std::lock_guard lock(nameMutex);
  return streamName;
}

VirtualOutput* ActiveVirtualOutput() {
  // The lock ends with the lookup, so the output must outlive the caller's use of it.
  return VirtualOutputs().newest();
}

void RegisterVirtualOutput(VirtualOutput* output) {
  VirtualOutputs().add(output);
}

void UnregisterVirtualOutput(VirtualOutput* output) {
  VirtualOutputs().remove(output);
}

}  // namespace dsound

// Test support for the image models: runs one model on its own, advancing the
// coding state and the history ring bit by bit exactly as the predictor does, so
// a test can look at the model's state and inputs after every bit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "predictor/BitPredictor.h"
#include "primitives/CodingState.h"
#include "primitives/NeuralMixer.h"
#include "tests/helpers/CodingStep.h"

namespace vokra::test {

inline std::string imageDataPath(const std::string& name) {
  return std::string(VOKRA_SOURCE_DIR) + "/tests/data/images/" + name;
}

// Feeds bytes to a model: for every bit the coding state is updated first, then
// the model's predict runs on a private mixer; the hook sees the model, the
// number of inputs it appended and its result.
template <typename Model>
class ModelDriver {
 public:
  explicit ModelDriver(int level)
      : mixer_(BitPredictor::kMainMixerInputs, 1, 1, 0) {
    resetPredictor(65536 << level);
  }

  Model& model() { return *model_; }
  bool created() const { return model_ != nullptr; }

  template <typename Hook>
  void codeByte(int c, Hook&& hook) {
    for (int i = 7; i >= 0; --i) codeBit((c >> i) & 1, hook);
  }
  template <typename Hook>
  void code(const std::vector<uint8_t>& bytes, Hook&& hook) {
    for (uint8_t c : bytes) codeByte(c, hook);
  }
  void code(const std::vector<uint8_t>& bytes) {
    code(bytes, [](Model&, int32_t, int32_t) {});
  }

  template <typename Hook>
  void codeBit(int y, Hook&& hook) {
    advanceCodingState(y);
    if (!model_) model_ = std::make_unique<Model>(codingState.modelMemory);
    mixer_.train();  // only clears the inputs: nothing is selected
    int32_t result = model_->predict(mixer_);
    hook(*model_, mixer_.inputCount(), result);
  }

  const NeuralMixer& mixer() const { return mixer_; }

 private:
  NeuralMixer mixer_;
  std::unique_ptr<Model> model_;
};

}  // namespace vokra::test

// Test support for the image models: runs one model on its own, advancing the
// driver's coding state and history ring bit by bit exactly as the predictor
// does, so a test can look at the model's state and inputs after every bit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "predictor/BitPredictor.h"
#include "primitives/CodingState.h"
#include "primitives/NeuralMixer.h"
#include "tests/helpers/StreamCoding.h"

namespace vokra::test {

inline std::string imageDataPath(const std::string& name) {
  return std::string(VOKRA_SOURCE_DIR) + "/tests/data/images/" + name;
}

// Feeds bytes to a model: for every bit the coding state is updated first, then
// the model's predict runs on a private mixer; the hook sees the model, the
// number of inputs it appended and its result.  What the model prints is kept
// (output()).
template <typename Model>
class ModelDriver {
 public:
  explicit ModelDriver(int level)
      : ctx_(modelMemoryForLevel(level), &recorder_),
        mixer_(ctx_, BitPredictor::kMainMixerInputs, 1, 1, 0) {}

  Model& model() { return *model_; }
  bool created() const { return model_ != nullptr; }
  CodingContext& context() { return ctx_; }
  const CodingState& state() const { return ctx_.state; }
  // The texts the model printed so far.
  const std::string& output() const { return recorder_.texts; }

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
    ctx_.advance(y);
    if (!model_) model_ = std::make_unique<Model>(ctx_);
    mixer_.train();  // only clears the inputs: nothing is selected
    int32_t result = model_->predict(mixer_);
    hook(*model_, mixer_.inputCount(), result);
  }

  const NeuralMixer& mixer() const { return mixer_; }

 private:
  TextRecorder recorder_;
  CodingContext ctx_;
  NeuralMixer mixer_;
  std::unique_ptr<Model> model_;
};

}  // namespace vokra::test

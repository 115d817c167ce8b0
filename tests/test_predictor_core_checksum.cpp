// A checksum of every probability that the prediction core alone (order-N model,
// main mixer with general-mode weight sets, refinement chain) gives over a fixed
// generated input.  The parts are checked value by value in their own tests; this
// one guards the whole bit-exact computation against any change in rounding,
// order or saturation, for example by speed work on the kernels or the maps.
// The specialised models are left out, so their development does not move it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "predictor/BitPredictor.h"
#include "primitives/CodingState.h"

using namespace vokra;

namespace {

// Generated input with words, repeats, runs and noise (independent of the files
// of the machine).
std::vector<uint8_t> input() {
  std::vector<uint8_t> data;
  uint32_t r = 12345;
  auto next = [&r] {
    r = r * 1103515245u + 12345u;
    return r >> 16;
  };
  const char* words[] = {"the ", "predictor ", "mixes ", "contexts ", "of ", "bits ", "\n"};
  while (data.size() < 24000) {
    uint32_t k = next() % 16;
    if (k < 10) {
      for (const char* p = words[next() % 7]; *p; ++p) data.push_back(uint8_t(*p));
    } else if (k < 12) {
      data.insert(data.end(), next() % 300, uint8_t(0));
    } else if (k < 14 && data.size() > 500) {
      size_t from = data.size() - 1 - next() % 400, n = next() % 200;
      for (size_t i = 0; i < n; ++i) data.push_back(data[from + i]);
    } else {
      for (int i = 0; i < 20; ++i) data.push_back(uint8_t(next()));
    }
  }
  return data;
}

uint64_t coreChecksum(int level) {
  CodingContext ctx(modelMemoryForLevel(level));
  RefinementChain chain;
  OrderNModel model(ctx);
  NeuralMixer mixer(ctx, BitPredictor::kMainMixerInputs, 1024, 4, 128);
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : input()) {
    for (int b = 7; b >= 0; --b) {
      const int y = (c >> b) & 1;
      ctx.advance(y);
      mixer.train();
      mixer.add(256);
      int32_t order = model.predict(mixer);
      if (order > 7) order = 7;
      selectWeightSets(ctx, mixer, MixingMode::General, order, 0, 0);
      const int32_t p0 = mixer.mix();
      const int32_t c0 = ctx.state.partialByte;
      const int32_t p = chain.refine(
          p0, y, c0,
          RefinementChain::rowsOf(c0, ctx.historyByte(1), ctx.historyByte(2), ctx.historyByte(3)));
      h = (h ^ uint64_t(uint32_t(p0) << 12 | uint32_t(p))) * 1099511628211ull;
    }
  }
  return h;
}

}  // namespace

TEST(PredictorCore, ChecksumOfAllProbabilitiesWithEveryKernelForm) {
  struct Form {
    const char* name;
    DotProductFn dot;
    TrainWeightsFn train;
  };
  std::vector<Form> forms = {{"dispatched", dotProduct, trainWeights},
                             {"scalar", dotProductScalar, trainWeightsScalar}};
#if defined(VOKRA_HAVE_X86_KERNELS)
  forms.push_back({"sse2", dotProductSse2, trainWeightsSse2});
  if (cpuHasAvx2()) forms.push_back({"avx2", dotProductAvx2, trainWeightsAvx2});
#endif
  const DotProductFn savedDot = dotProduct;
  const TrainWeightsFn savedTrain = trainWeights;
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    dotProduct = f.dot;
    trainWeights = f.train;
    EXPECT_EQ(coreChecksum(0), 18156452002415583265ull);
  }
  dotProduct = savedDot;
  trainWeights = savedTrain;
}

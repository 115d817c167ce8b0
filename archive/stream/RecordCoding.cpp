// Record coding: filter creation, the unfiltered record and the verified trial.
// A filter is never trusted: its output is decoded back and compared with the
// input byte by byte and by length before it is coded, so any input the filter
// mishandles is simply stored unfiltered.
#include "archive/stream/RecordCoding.h"

#include "archive/format/Trailer.h"
#include "transforms/text/ZelFilter.h"
#include "transforms/x86/X86Filter.h"

namespace vokra {

std::unique_ptr<Filter> makeFilter(FilterType type, Session& session, FilterSetup setup,
                                   int64_t scratchBound) {
  setup.coder = &session.coder();
  if (!setup.reporter) setup.reporter = &session.reporter();
  switch (type) {
    case FilterType::X86:
      return std::make_unique<X86Filter>(std::move(setup));
    case FilterType::BinaryText:
    case FilterType::Text:
      return std::make_unique<ZelFilter>(session.text(), std::move(setup), scratchBound,
                                         &session.scratchCharge());
    case FilterType::None:
      break;
  }
  return std::make_unique<IdentityFilter>(std::move(setup));
}

namespace {

// Type byte None, then the file's bytes unchanged; returns their checksum.
uint64_t compressUnfiltered(Session& session, const Filter& filter, ByteSource& input, int32_t length) {
  session.codeTypeByte(FilterType::None);
  Reporter& reporter = session.reporter();
  Checksum sum;
  for (int32_t i = 0; i < length; ++i) {
    reportProgress(reporter, i);
    int c = input.get();
    if (c < 0) filter.inputEndedEarly(i, length);
    sum.add(uint8_t(c));
    session.codeByte(c);
  }
  return sum.value();
}

TransformEvent transformEvent(FilterType type, TransformOutcome outcome) {
  TransformEvent event;
  event.outcome = outcome;
  event.kind = type == FilterType::X86          ? TransformKind::X86
               : type == FilterType::BinaryText ? TransformKind::BinaryText
                                                : TransformKind::Text;
  event.typeByte = typeByte(type);
  return event;
}

// Decodes the trial output back and compares it with the input; false (with
// the notice printed) when the filter does not restore it exactly.  `sum`
// receives the decoded bytes: what an extraction restores.
bool verifyTrial(Filter& filter, FilterType type, ByteSource& input, int32_t length,
                 int32_t encodedLength, Checksum& sum) {
  Reporter& reporter = filter.reporter();
  for (int32_t i = 0; i < length; ++i) {
    int c = input.get();
    if (c < 0) filter.inputEndedEarly(i, length);
    int d = filter.decode();
    sum.add(uint8_t(d));
    if (c != d) {
      TransformEvent failed = transformEvent(type, TransformOutcome::FailedAt);
      failed.at = i;
      failed.original = c;
      failed.decoded = d;
      reporter.transformTried(failed);
      return false;
    }
  }
  if (filter.bytesConsumed() != encodedLength) {
    TransformEvent shortRead = transformEvent(type, TransformOutcome::ShortRead);
    shortRead.read = filter.bytesConsumed();
    shortRead.coded = encodedLength;
    reporter.transformTried(shortRead);
    return false;
  }
  return true;
}

// The verified trial output, coded as the record's payload.
void codeTrialOutput(Session& session, FilterType type, ByteSource& encoded, int32_t encodedLength) {
  Reporter& reporter = session.reporter();
  TransformEvent applied = transformEvent(type, TransformOutcome::Applied);
  applied.coded = encodedLength;
  reporter.transformTried(applied);
  session.codeTypeByte(type);
  for (int32_t i = 0; i < encodedLength; ++i) {
    reportProgress(reporter, i);
    session.codeByte(encoded.get());
  }
}

// The bytes a fresh session writes for a record of `type` holding the next
// `count` bytes of `source`; -1 when the session cannot have its memory.
int64_t trialSize(Session& session, FilterType type, ByteSource& source, int32_t count,
                  const Filter& filter) {
  DiscardSink sink;  // only the count of coded bytes is wanted
  const int level = session.level() < kHighestTrialLevel ? session.level() : kHighestTrialLevel;
  int64_t limit = session.memory().limit();
  if (limit > 0) {
    limit -= session.memory().allocated();
    if (limit <= 0) return -1;
  }
  try {
    Session trial(level, sink, nullptr, limit);
    trial.codeTypeByte(type);
    for (int32_t i = 0; i < count; ++i) {
      const int c = source.get();
      if (c < 0) filter.inputEndedEarly(i, count);
      trial.codeByte(c);
    }
    trial.flush();
    // The trial's tables existed beside the session's own: the run's peak.
    const int64_t trialPeak = trial.memory().peak();
    session.memory().add(trialPeak);
    session.memory().remove(trialPeak);
  } catch (const OutOfMemory&) {
    return -1;
  }
  return int64_t(sink.position());
}

// The input read again from its start: a source that cannot go back (a pipe)
// cannot be coded with a transform, whose trial reads it more than once.
void rewindInput(ByteSource& input, const std::string& name) {
  if (!input.rewind()) fail("%s: cannot be read twice\n", name.c_str());
}

bool isTextTransform(FilterType type) {
  return type == FilterType::Text || type == FilterType::BinaryText;
}

}  // namespace

TrialSizes transformTrial(Session& session, FilterType type, ByteSource& input, int32_t length,
                          ByteSource& encoded, int32_t encodedLength, const std::string& name,
                          int32_t sampleBytes) {
  TrialSizes sizes;
  const int32_t sample = length < sampleBytes ? length : sampleBytes;
  // The transformed sample: the same share of the verified encoding.  (The
  // line-break side channel at the encoding's end stays out, which only
  // favours the transform, the classic choice.)
  const int32_t encodedSample =
      sample == length ? encodedLength : int32_t(int64_t(encodedLength) * sample / length);
  // Reads the files of the trial (its failures name the input).
  IdentityFilter reader(FilterSetup{nullptr, nullptr, name});
  rewindInput(encoded, name);
  sizes.transformed = trialSize(session, type, encoded, encodedSample, reader);
  if (sizes.transformed < 0) return sizes;
  rewindInput(input, name);
  sizes.plain = trialSize(session, FilterType::None, input, sample, reader);
  return sizes;
}

uint64_t compressRecord(Session& session, FilterType type, ByteSource& input, int32_t length,
                        const std::string& name, bool tryTransforms, int64_t scratchBound) {
  if (type == FilterType::None) {
    IdentityFilter plain(FilterSetup{nullptr, nullptr, name});
    return compressUnfiltered(session, plain, input, length);
  }
  ScratchBuffer trialOutput(scratchBound, &session.scratchCharge());
  ByteSource& encoded = trialOutput.source();
  std::unique_ptr<Filter> filter =
      makeFilter(type, session, FilterSetup{nullptr, nullptr, name, -1, &encoded}, scratchBound);
  filter->encode(input, length, trialOutput.sink());
  const int32_t encodedLength = int32_t(trialOutput.size());
  trialOutput.source();
  rewindInput(input, name);
  Checksum decoded;
  const bool verified = verifyTrial(*filter, type, input, length, encodedLength, decoded);
  filter->releaseTrialState();
  bool plainWins = false;
  if (verified && tryTransforms && isTextTransform(type)) {
    const TrialSizes trial =
        transformTrial(session, type, input, length, encoded, encodedLength, name);
    plainWins = trial.plain >= 0 && trial.plain < trial.transformed;
    if (plainWins) {
      TransformEvent keptPlain = transformEvent(type, TransformOutcome::KeptPlain);
      keptPlain.transformed = trial.transformed;
      keptPlain.plain = trial.plain;
      session.reporter().transformTried(keptPlain);
    }
  }
  if (!verified || plainWins) {
    rewindInput(input, name);
    return compressUnfiltered(session, *filter, input, length);
  }
  codeTrialOutput(session, type, trialOutput.source(), encodedLength);
  return decoded.value();
}

std::unique_ptr<Filter> startRecord(Session& session, int32_t entryLength, Reporter* reporter,
                                    int64_t scratchBound) {
  const FilterType type = session.codeTypeByte(FilterType::None);
  return makeFilter(type, session, FilterSetup{nullptr, reporter, "", entryLength}, scratchBound);
}

}  // namespace vokra

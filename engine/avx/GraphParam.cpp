/*
 * Finds an effect's graph parameter through the host context and moves the state blob in and out
 * of it. Reading turns failures into an empty string, which the renderer replaces with the default
 * blob of the effect's kind, while writing throws. The kind comes from the number of inputs and
 * also seeds the key, so one blob gives separate keys for a filter and a composite.
 */
#include "engine/avx/GraphParam.h"

#include <limits>

#include "engine/avx/ComputeLock.h"
#include "engine/avx/HostCall.h"
#include "engine/avx/Identifiers.h"
#include "engine/avx/StableHash.h"
#include "engine/model/StateBlob.h"

namespace zelv {

namespace {

constexpr std::size_t kBlobLimit = 32768;
// "Compos" and "Filter" read as one number, first letter most significant.
constexpr std::uint64_t kCompositeSeed = 0x436F6D706F73ull;
constexpr std::uint64_t kFilterSeed = 0x46696C746572ull;

bool reportsSeveralInputs(IAVXEffectContext* context) {
  if (!context) return false;
  acfUInt32 count = 0;
  // A failed count is treated as a single input, which makes the effect a filter.
  if (ACFFAILED(context->GetNumInputs(&count))) return false;
  return count > 1;
}

AcfRef<IAVXParameter> parameterById(IAVXEffectContext* context, const acfUID& id) {
  AcfRef<IAVXParameter> parameter;
  // Callers test only for null, so nothing may remain in the reference after a failure.
  if (ACFFAILED(context->GetParameter(id, IID_IAVXParameter, parameter.put()))) parameter.reset();
  return parameter;
}

}  // namespace

EffectKind effectKind(IAVXEffectContext* context) {
  checkHostCall("effectKind");
  return reportsSeveralInputs(context) ? EffectKind::Composite : EffectKind::Filter;
}

bool isComposite(IAVXEffectContext* context) { return effectKind(context) == EffectKind::Composite; }

std::uint64_t effectKey(const std::string& blob, EffectKind kind) {
  return nuvrel::stableHash(blob, kind == EffectKind::Composite ? kCompositeSeed : kFilterSeed);
}

AcfRef<IAVXParameter> graphParam(IAVXEffectContext* context) {
  checkHostCall("graphParam");
  if (!context) return {};
  AcfRef<IAVXParameter> parameter = parameterById(context, PID_ZELV_Graph);
  if (!parameter) parameter = parameterById(context, PID_ZELV_CompositeGraph);
  return parameter;
}

std::string readGraphBlob(IAVXEffectContext* context) {
  checkHostCall("readGraphBlob");
  const AcfRef<IAVXParameter> parameter = graphParam(context);
  if (!parameter) return std::string();
  acfUID type{};
  acfUInt32 size = 0;
  // The size is needed before the buffer can be made; another type or a size of 0 reads as no
  // blob.
  if (ACFFAILED(parameter->GetValueInfo(&type, &size)) || type != ACFTypeID_ByteArray || size == 0) return {};
  std::string blob(size, '\0');
  // A failed read may have filled part of the buffer, so the buffer is dropped whole.
  if (ACFFAILED(parameter->GetValue(ACFTypeID_ByteArray, size, blob.data()))) return std::string();
  return blob;
}

void writeGraphBlob(IAVXEffectContext* context, const std::string& text) {
  checkHostCall("writeGraphBlob");
  const AcfRef<IAVXParameter> parameter = graphParam(context);
  // The code shared with "objects still alive": callers know it as "no graph parameter" here.
  if (!parameter) throw int(ACF_E_OBJECTSALIVE);
  // The cast below would otherwise wrap: 4294967306 bytes would be passed as 10.
  if (text.size() > std::numeric_limits<acfUInt32>::max()) throw int(ACF_E_INVALIDARG);
  check(parameter->SetValue(ACFTypeID_ByteArray, acfUInt32(text.size()), text.data()));
}

const std::string& defaultGraphBlob(EffectKind kind) {
  struct Defaults {
    std::string filter = nuvrel::encodeStateBlob(nuvrel::Graph::makeFilterGraph(), kBlobLimit);
    std::string composite = nuvrel::encodeStateBlob(nuvrel::Graph::makeCompositeGraph(), kBlobLimit);
  };
  // Built on the first call and kept until exit, so callers may hold the returned reference.
  static const Defaults defaults;
  return kind == EffectKind::Composite ? defaults.composite : defaults.filter;
}

}  // namespace zelv

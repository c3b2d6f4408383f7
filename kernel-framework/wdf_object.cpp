/*
 * Sets up an object's context and cleanup callback from its attributes; destruction runs the
 * callback once, then frees the context.
 */
#include "kernel-framework/wdf_object.h"

namespace kmdf {

Object::Object(const WDF_OBJECT_ATTRIBUTES* attributes) {
  if (!attributes) return;
  cleanup_ = attributes->EvtCleanupCallback;
  contextType_ = attributes->ContextTypeInfo;
  if (contextType_) context_ = contextType_->create();
}

Object::~Object() {
  runCleanup();
  if (contextType_) contextType_->destroy(context_);
}

void Object::runCleanup() {
  // Cleared first, so ~Object after a derived runCleanup calls nothing.
  auto cb = cleanup_;
  cleanup_ = nullptr;
  if (cb) cb(this);
}

void* Object::context(const std::type_info& type) const {
  if (!contextType_ || contextType_->type != type) return nullptr;
  return context_;
}

}  // namespace kmdf

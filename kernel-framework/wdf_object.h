// Framework objects and their typed contexts. A context is allocated with its object,
// value-initialised (zero for plain fields) and destroyed with it, after the cleanup callback.
#pragma once
#include <memory>
#include <typeinfo>

#include "kernel-framework/wdf_types.h"

namespace kmdf {

struct ContextType {
  const std::type_info& type;
  void* (*create)();
  void (*destroy)(void*);
};

template <class T>
const ContextType* contextTypeOf() {
  static const ContextType info{typeid(T), [] { return static_cast<void*>(new T{}); },
                                [](void* p) { delete static_cast<T*>(p); }};
  return &info;
}

}  // namespace kmdf

using PFN_WDF_OBJECT_CONTEXT_CLEANUP = void (*)(WDFOBJECT object);

struct WDF_OBJECT_ATTRIBUTES {
  const kmdf::ContextType* ContextTypeInfo = nullptr;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback = nullptr;
};

inline void WDF_OBJECT_ATTRIBUTES_INIT(WDF_OBJECT_ATTRIBUTES* attributes) { *attributes = {}; }

#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(attributes, T) \
  do {                                                          \
    WDF_OBJECT_ATTRIBUTES_INIT(attributes);                     \
    (attributes)->ContextTypeInfo = kmdf::contextTypeOf<T>();   \
  } while (0)

#define WDF_NO_OBJECT_ATTRIBUTES nullptr

namespace kmdf {

class Object {
 public:
  explicit Object(const WDF_OBJECT_ATTRIBUTES* attributes = nullptr);
  virtual ~Object();  // runs the cleanup callback, then frees the context
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The context when it is of type T; null otherwise.
  void* context(const std::type_info& type) const;

 protected:
  // Derived objects that must run the cleanup callback while their parts still exist call it
  // from their own destructor; it runs once.
  void runCleanup();

 private:
  const ContextType* contextType_ = nullptr;
  void* context_ = nullptr;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup_ = nullptr;
};

template <class T>
T* typedContext(WDFOBJECT object) {
  return object ? static_cast<T*>(object->context(typeid(T))) : nullptr;
}

}  // namespace kmdf

#define WdfObjectGetTypedContext(handle, T) kmdf::typedContext<T>(handle)

// Declares the accessor `getter(handle)` for a context type.
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(T, getter) \
  inline T* getter(WDFOBJECT handle) { return kmdf::typedContext<T>(handle); }

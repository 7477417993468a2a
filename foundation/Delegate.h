// Delegates: how links and clients raise events to objects that listen. A delegate binds an
// object and one of its member functions; a delegate list owns clones of the delegates
// added to it and invokes them in order.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

class CDelegateBase {
public:
    virtual ~CDelegateBase() = default;
    virtual CDelegateBase* Clone() const = 0;
    virtual int32_t Invoke(void* arg) = 0;
    // True when both bind the same object and the same function.
    virtual bool SameTarget(const CDelegateBase& other) const = 0;
};

template <class T>
class CDelegate : public CDelegateBase {
public:
    using Method = int32_t (T::*)(void*);
    CDelegate(T* object, Method method) : m_object(object), m_method(method) {}
    CDelegateBase* Clone() const override { return new CDelegate(*this); }
    int32_t Invoke(void* arg) override { return (m_object->*m_method)(arg); }
    bool SameTarget(const CDelegateBase& other) const override {
        auto* o = dynamic_cast<const CDelegate*>(&other);
        return o && o->m_object == m_object && o->m_method == m_method;
    }

private:
    T* m_object;
    Method m_method;
};

// Owns its delegates.
using CDelegateList = std::vector<std::unique_ptr<CDelegateBase>>;

// Appends a clone unless a listed delegate has the same target; the caller keeps its own.
inline void AddUnique(const CDelegateBase& d, CDelegateList& list) {
    for (const auto& x : list)
        if (x->SameTarget(d)) return;
    list.emplace_back(d.Clone());
}
// Invokes in list order and stops at the first that returns 0: 0 then, else 1.
inline int InvokeAll(void* arg, CDelegateList& list) {
    for (const auto& x : list)
        if (x->Invoke(arg) == 0) return 0;
    return 1;
}
inline void Clear(CDelegateList& list) { list.clear(); }
inline size_t Count(const CDelegateList& list) { return list.size(); }

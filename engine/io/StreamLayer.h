#pragma once
// TStreamLayer: the shape every layer of a connection chain shares. A layer owns the stream
// below it (m_inner), passes calls through to it by default (copying the inner stream's code
// on a failure, so the layer above finds it here as well), and hears the inner stream's four
// signals, which it relays as its own unless it declares a handler of the same name:
//
//   void OnInnerConnected(CStream*);  void OnInnerReadable(CStream*);
//   void OnInnerWritable(CStream*);   void OnInnerFailed(int code, CStream*);
//
// So a layer states only what it changes. The handlers are chosen at compile time (CRTP), so a
// relayed signal costs what a hand-written relay costs: no virtual call is added to the
// per-chunk path.
//
// SubscribeInner / UnsubscribeInner do the same binding for owners that are not streams
// themselves (the HTTP exchange over its transport).
#include <memory>
#include <utility>

#include "io/Stream.h"

namespace orv {

template <typename Owner, typename Inner>
void SubscribeInner(Inner& inner, Owner* owner, void (Owner::*connected)(Inner*),
                    void (Owner::*readable)(Inner*), void (Owner::*writable)(Inner*),
                    void (Owner::*failed)(int, Inner*)) {
    inner.Connected.Subscribe(owner, connected);
    inner.Readable.Subscribe(owner, readable);
    inner.Writable.Subscribe(owner, writable);
    inner.Failed.Subscribe(owner, failed);
}

template <typename Owner, typename Inner>
void UnsubscribeInner(Inner& inner, Owner* owner) {
    inner.Connected.UnsubscribeAll(owner);
    inner.Readable.UnsubscribeAll(owner);
    inner.Writable.UnsubscribeAll(owner);
    inner.Failed.UnsubscribeAll(owner);
}

template <typename Derived, typename Base = CNetStream>
class TStreamLayer : public Base {
public:
    TIoResult Open() override { return Pass(m_inner->Open()); }
    void Close() override { m_inner->Close(); }
    TIoResult Write(const void* data, size_t length, size_t& written) override {
        return Pass(m_inner->Write(data, length, written));
    }
    TIoResult Read(void* buffer, size_t size, size_t& read) override {
        return Pass(m_inner->Read(buffer, size, read));
    }
    CEventLoop* GetLoop() override { return m_inner->GetLoop(); }
    int32_t TimeoutError() override { return m_inner->TimeoutError(); }
    CStream& Inner() { return *m_inner; }

protected:
    // baseArgs go to Base (CNetStream: the layer's endpoint).
    template <typename... BaseArgs>
    explicit TStreamLayer(std::unique_ptr<CStream> inner, BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...), m_inner(std::move(inner)) {
        // Bound through this base: the derived object is not constructed yet, so no pointer
        // to it is formed here; the member pointers reach the derived handlers when called.
        using TSelf = TStreamLayer;
        SubscribeInner<TSelf, CStream>(
            *m_inner, this, static_cast<void (TSelf::*)(CStream*)>(&Derived::OnInnerConnected),
            static_cast<void (TSelf::*)(CStream*)>(&Derived::OnInnerReadable),
            static_cast<void (TSelf::*)(CStream*)>(&Derived::OnInnerWritable),
            static_cast<void (TSelf::*)(int, CStream*)>(&Derived::OnInnerFailed));
    }
    // The inner stream is owned and dies with the layer; nothing else listens to it.
    ~TStreamLayer() override {
        m_inner->Connected.Clear();
        m_inner->Readable.Clear();
        m_inner->Writable.Clear();
        m_inner->Failed.Clear();
    }

    void OnInnerConnected(CStream*) { this->Connected.Raise(this); }
    void OnInnerReadable(CStream*) { this->Readable.Raise(this); }
    void OnInnerWritable(CStream*) { this->Writable.Raise(this); }
    void OnInnerFailed(int code, CStream*) {
        this->SetError(code);
        this->Failed.Raise(code, this);
    }

    // A pass-through result, with the inner stream's code copied on a failure.
    TIoResult Pass(TIoResult result) {
        if (result == IoFailed) this->SetError(m_inner->GetError());
        return result;
    }

    std::unique_ptr<CStream> m_inner;
};

}  // namespace orv

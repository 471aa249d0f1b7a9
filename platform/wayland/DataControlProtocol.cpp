// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/DataControlProtocol.h"

#include <ext-data-control-v1-client-protocol.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>

namespace pb::wayland {

namespace {

// One set of opcodes and listener layouts serves both protocols; the compiler checks that they agree.
static_assert(ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY == EXT_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION == EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY == EXT_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(ZWLR_DATA_CONTROL_SOURCE_V1_OFFER == EXT_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY == EXT_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE == EXT_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(ZWLR_DATA_CONTROL_OFFER_V1_DESTROY == EXT_DATA_CONTROL_OFFER_V1_DESTROY);
// Each listener struct holds nothing but function pointers, so equal sizes mean an equal number of
// callbacks. Their order and signatures are not compared here and have to be kept in step by hand
// in DataControlProtocol.h.
static_assert(sizeof(DeviceListener) == sizeof(zwlr_data_control_device_v1_listener) &&
              sizeof(DeviceListener) == sizeof(ext_data_control_device_v1_listener));
static_assert(sizeof(SourceListener) == sizeof(zwlr_data_control_source_v1_listener) &&
              sizeof(SourceListener) == sizeof(ext_data_control_source_v1_listener));
static_assert(sizeof(OfferListener) == sizeof(zwlr_data_control_offer_v1_listener) &&
              sizeof(OfferListener) == sizeof(ext_data_control_offer_v1_listener));

const DataControlProtocol ext{"ext_data_control_manager_v1",
                              &ext_data_control_manager_v1_interface,
                              &ext_data_control_device_v1_interface,
                              &ext_data_control_source_v1_interface,
                              &ext_data_control_offer_v1_interface,
                              1};
// Version 1: the selection alone; version 2 adds the primary selection, which we leave alone.
const DataControlProtocol wlr{"zwlr_data_control_manager_v1",
                              &zwlr_data_control_manager_v1_interface,
                              &zwlr_data_control_device_v1_interface,
                              &zwlr_data_control_source_v1_interface,
                              &zwlr_data_control_offer_v1_interface,
                              1};

std::uint32_t versionOf(wl_proxy* proxy) { return wl_proxy_get_version(proxy); }

// Sends the request and frees the proxy in one libwayland call, so no other thread can dispatch an
// event to it in between. The pointer is dangling once this returns.
void destroy(wl_proxy* proxy, std::uint32_t opcode) {
    wl_proxy_marshal_flags(proxy, opcode, nullptr, versionOf(proxy), WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace

// Matches the whole name: a registry announces unrelated globals too, such as wl_seat, and those
// give null. The result points to a constant of this file and needs no freeing.
const DataControlProtocol* DataControlProtocol::forGlobal(std::string_view global) {
    if (global == ext.managerName) return &ext;
    if (global == wlr.managerName) return &wlr;
    return nullptr;
}

const DataControlProtocol& DataControlProtocol::preferred() { return ext; }

// The null stands in the place of the new object's id, which libwayland fills in. The new proxy
// gets its interface from this protocol and its version from the manager, so call this on the
// protocol the manager was bound with.
wl_proxy* DataControlProtocol::createSource(wl_proxy* manager) const {
    return wl_proxy_marshal_flags(manager, ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE, source,
                                  versionOf(manager), 0, nullptr);
}

// The arguments follow the request's own order: the placeholder for the new id first, then the
// seat.
wl_proxy* DataControlProtocol::getDevice(wl_proxy* manager, wl_proxy* seat) const {
    return wl_proxy_marshal_flags(manager, ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE, device, versionOf(manager), 0,
                                  nullptr, seat);
}

// These need no DataControlProtocol: the proxy carries its own interface, and the opcodes asserted
// equal above fit either one.
void destroyManager(wl_proxy* manager) { destroy(manager, ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY); }
void destroyDevice(wl_proxy* device) { destroy(device, ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY); }
void destroySource(wl_proxy* source) { destroy(source, ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY); }
void destroyOffer(wl_proxy* offer) { destroy(offer, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY); }

// A source can be set as the selection once only; setting it again is a protocol error, so each
// new selection needs a fresh source.
void setSelection(wl_proxy* device, wl_proxy* source) {
    wl_proxy_marshal_flags(device, ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr, versionOf(device), 0, source);
}

// Called once per MIME type, and before the source goes to setSelection: a type offered after that
// is a protocol error.
void offerType(wl_proxy* source, const char* mimeType) {
    wl_proxy_marshal_flags(source, ZWLR_DATA_CONTROL_SOURCE_V1_OFFER, nullptr, versionOf(source), 0, mimeType);
}

// libwayland sends a duplicate of `fd`, so the caller still owns its own and has to close it;
// while that write end stays open, a reader of the pipe never sees the end. The request waits in
// the connection's buffer until a flush.
void receive(wl_proxy* offer, const char* mimeType, int fd) {
    wl_proxy_marshal_flags(offer, ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr, versionOf(offer), 0, mimeType, fd);
}

// libwayland calls a listener through a table of function pointers, whatever their signatures.
using Implementation = void (**)(void);

// libwayland keeps the pointer to the table rather than a copy, so the listener must outlive the
// proxy; `data` comes back as the first argument of each callback. The const_cast only suits the
// library's signature.
void listen(wl_proxy* device, const DeviceListener& listener, void* data) {
    wl_proxy_add_listener(device, reinterpret_cast<Implementation>(const_cast<DeviceListener*>(&listener)), data);
}
void listen(wl_proxy* source, const SourceListener& listener, void* data) {
    wl_proxy_add_listener(source, reinterpret_cast<Implementation>(const_cast<SourceListener*>(&listener)), data);
}
// Has to be called from within the dataOffer callback: the offer's MIME types arrive as the very
// next events, and libwayland drops events for a proxy that has no listener.
void listen(wl_proxy* offer, const OfferListener& listener, void* data) {
    wl_proxy_add_listener(offer, reinterpret_cast<Implementation>(const_cast<OfferListener*>(&listener)), data);
}

}  // namespace pb::wayland

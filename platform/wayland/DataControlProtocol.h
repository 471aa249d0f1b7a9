// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <wayland-client-core.h>

#include <cstdint>
#include <string_view>

namespace pb::wayland {

// The two data-control protocols, ext_data_control_v1 and its wlroots forerunner
// zwlr_data_control_manager_v1, are the same requests and events under other
// names: one code path drives either, through the interfaces of the one bound.
struct DataControlProtocol {
    std::string_view managerName;
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
    // The highest manager version we speak.
    std::uint32_t version;

    // The protocol whose manager global is called `global`; null for any other global.
    static const DataControlProtocol* forGlobal(std::string_view global);
    // The one to bind when both are offered.
    static const DataControlProtocol& preferred();

    wl_proxy* createSource(wl_proxy* manager) const;
    wl_proxy* getDevice(wl_proxy* manager, wl_proxy* seat) const;
};

// Requests, the same opcodes in both protocols. Each `destroy` also frees the proxy.
void destroyManager(wl_proxy* manager);
void destroyDevice(wl_proxy* device);
void setSelection(wl_proxy* device, wl_proxy* source);  // a null source clears it
void offerType(wl_proxy* source, const char* mimeType);
void destroySource(wl_proxy* source);
void receive(wl_proxy* offer, const char* mimeType, int fd);
void destroyOffer(wl_proxy* offer);

// Listeners, laid out alike in both protocols.
struct DeviceListener {
    void (*dataOffer)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*finished)(void* data, wl_proxy* device);
    void (*primarySelection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct SourceListener {
    void (*send)(void* data, wl_proxy* source, const char* mimeType, std::int32_t fd);
    void (*cancelled)(void* data, wl_proxy* source);
};
struct OfferListener {
    void (*offer)(void* data, wl_proxy* offer, const char* mimeType);
};

void listen(wl_proxy* device, const DeviceListener& listener, void* data);
void listen(wl_proxy* source, const SourceListener& listener, void* data);
void listen(wl_proxy* offer, const OfferListener& listener, void* data);

}  // namespace pb::wayland

#include "listening_channel.h"

#include <algorithm>

namespace orvane::cli {

std::string failure_text(const ChannelFailure& failure)
{
    std::string source = failure.error.source;
    std::replace(source.begin(), source.end(), '\n', ' ');
    return std::string(failure.step) + " failed, code " + std::to_string(failure.error.code) + ": " + source;
}

bool ListeningChannel::failed(const char* step, const ErrorRecord& error)
{
    failure_ = {step, error};
    return false;
}

bool ListeningChannel::open()
{
    can::CanOpenSettings settings;
    settings.CAN_Net_ID = net_;
    settings.Tx_Timeout = 1000;
    settings.Rx_Timeout = receive_timeout_ms;
    can::CAN_OpenChannel(error_, handle_, settings);
    if (error_.status && handle_ == -1) return failed("opening a channel", error_);
    opened_ = true;
    can::CAN_IdAddAll(error_, handle_, handle_);
    if (!error_.status) return true;
    return failed(handle_ == -1 ? "opening a channel" : "setting up the channel", error_);
}

bool ListeningChannel::receive(std::optional<can::CanReceivedFrame>& frame)
{
    can::CanReceivedFrame received;
    can::CAN_Read(error_, handle_, handle_, received);
    frame.reset();
    if (clear_expected(error_, can::receive_timeout_code)) return true;
    if (error_.status) {
        failed("reading the channel", error_);
        // The next read tries again: a routine does nothing while its record reports an error.
        error_ = {};
        return false;
    }
    frame = received;
    return true;
}

bool ListeningChannel::close()
{
    if (!opened_) return true;
    opened_ = false;
    ErrorRecord error;
    can::CAN_IdDeleteAll(error, handle_, handle_);
    can::CAN_Close(error, handle_);
    return !error.status || failed("closing the channel", error);
}

} // namespace orvane::cli

#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace vandrel {

// Bytes waiting to be written to a pipe, in order. A large block written to many children (a
// firmware file to every port's process) is held once and shared, not copied for each.
class PendingBytes
{
public:
    void Append(std::string_view bytes)
    {
        if (!bytes.empty())
            pieces_.push_back({std::make_shared<const std::string>(bytes), 0});
    }

    void Append(std::shared_ptr<const std::string> bytes)
    {
        if (bytes && !bytes->empty())
            pieces_.push_back({std::move(bytes), 0});
    }

    bool Empty() const { return pieces_.empty(); }

    // What is to go out next: the rest of the first piece.
    std::string_view Front() const
    {
        const Piece& piece = pieces_.front();
        return std::string_view(*piece.bytes).substr(piece.offset);
    }

    // `count` bytes of Front() have gone out.
    void Consume(std::size_t count)
    {
        Piece& piece = pieces_.front();
        piece.offset += count;
        if (piece.offset >= piece.bytes->size())
            pieces_.pop_front();
    }

    void Clear() { pieces_.clear(); }

private:
    struct Piece
    {
        std::shared_ptr<const std::string> bytes;
        std::size_t offset = 0;
    };
    std::deque<Piece> pieces_;
};

} // namespace vandrel

#include "platform/net.hpp"

#include <gtest/gtest.h>

TEST(LoopbackSockets, FreePortCanBeListenedOnAndCarriesData) {
    const int port = platform::probe_free_port();
    ASSERT_GT(port, 0);
    platform::TcpListener listener;
    std::string error;
    ASSERT_TRUE(listener.listen_loopback(port, 4, error)) << error;
    EXPECT_EQ(listener.port(), port);

    platform::TcpConnection client, accepted;
    EXPECT_EQ(listener.accept(accepted, 0), platform::NetResult::timed_out);
    ASSERT_TRUE(platform::connect_loopback(port, client, error)) << error;
    ASSERT_EQ(listener.accept(accepted, 2000), platform::NetResult::ok);

    std::string got;
    EXPECT_EQ(accepted.receive(got, 100, 10), platform::NetResult::timed_out);
    ASSERT_EQ(client.send_all("hello", 1000), platform::NetResult::ok);
    while (got.size() < 5 && accepted.receive(got, 100, 2000) == platform::NetResult::ok) {
    }
    EXPECT_EQ(got, "hello");
    std::string bounded;
    ASSERT_EQ(client.send_all("0123456789", 1000), platform::NetResult::ok);
    ASSERT_EQ(accepted.receive(bounded, 4, 2000), platform::NetResult::ok);
    EXPECT_LE(bounded.size(), 4u);

    // A peer that has gone: end of stream for the reader, an error (never SIGPIPE) for the writer.
    client.close();
    std::string rest;
    while (accepted.receive(rest, 100, 2000) == platform::NetResult::ok) {
    }
    platform::NetResult sent = platform::NetResult::ok;
    for (int i = 0; i < 100 && sent == platform::NetResult::ok; ++i)
        sent = accepted.send_all(std::string(65536, 'x'), 1000);
    EXPECT_NE(sent, platform::NetResult::ok);
}

TEST(LoopbackSockets, ATakenPortIsReported) {
    platform::TcpListener first, second;
    std::string error;
    ASSERT_TRUE(first.listen_loopback(0, 4, error)) << error;
    EXPECT_GT(first.port(), 0);
    EXPECT_FALSE(second.listen_loopback(first.port(), 4, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(second.is_listening());
    EXPECT_FALSE(second.listen_loopback(70000, 4, error));
}

// The connect callback is taken only from a process of our own user: a connection this very
// process made is one, a connection that is not open is none.
TEST(LoopbackSockets, OurOwnConnectionComesFromTheSameUser) {
    platform::TcpListener listener;
    std::string error;
    ASSERT_TRUE(listener.listen_loopback(0, 4, error)) << error;
    platform::TcpConnection client, accepted;
    ASSERT_TRUE(platform::connect_loopback(listener.port(), client, error)) << error;
    ASSERT_EQ(listener.accept(accepted, 2000), platform::NetResult::ok);
    EXPECT_TRUE(accepted.peer_is_same_user());
    EXPECT_FALSE(platform::TcpConnection().peer_is_same_user());
}

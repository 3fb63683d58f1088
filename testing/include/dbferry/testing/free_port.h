// Free TCP ports for servers under test, safe when many test programs run at once.
#ifndef DBFERRY_TESTING_FREE_PORT_H
#define DBFERRY_TESTING_FREE_PORT_H

namespace dbferry::testing {

// A TCP port that is free on every local IPv4 address and reserved for this object's life.
//
// Ports come from 20000-32767, below the kernel's ephemeral range, so the outgoing connections
// of the tests themselves never take a reserved port. The reservation is an flock(2) on a lock
// file per port in a folder below /tmp shared by all test programs of the user: two test
// programs running in parallel never get the same port, and a crashed program's locks vanish
// with it. A port bound by an unrelated process is passed over (it is tried with bind first).
class PortReservation {
  public:
    // Finds and reserves a port; throws std::runtime_error when none can be found.
    PortReservation();
    ~PortReservation();
    PortReservation(PortReservation &&other) noexcept;
    PortReservation &operator=(PortReservation &&other) noexcept;
    PortReservation(const PortReservation &) = delete;
    PortReservation &operator=(const PortReservation &) = delete;

    int port() const { return port_; }

  private:
    int port_ = 0;
    int lock_fd_ = -1;
};

// True when a listening socket could be bound to 0.0.0.0:port right now.
bool port_is_free(int port);

}  // namespace dbferry::testing

#endif

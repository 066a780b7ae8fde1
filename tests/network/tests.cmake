kelvo_threaded_test(network_Downloader_test)
# The sockets' network threads hand every report to the main queue; ThreadSanitizer watches them.
kelvo_threaded_test(network_WebSocket_test)
# Socket.IO connections ride those sockets and judge their outbox by the count the network thread
# takes down as bytes leave.
kelvo_threaded_test(network_SocketIO_test)

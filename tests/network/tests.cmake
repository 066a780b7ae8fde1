kelvo_threaded_test(network_Downloader_test)
# The sockets' network threads hand every report to the main queue; ThreadSanitizer watches them.
kelvo_threaded_test(network_WebSocket_test)

# Functions posted from several threads and drained on one; ThreadSanitizer watches the hand-over.
kelvo_threaded_test(platform_main_queue_test)

kelvo_threaded_test(base_ThreadPool_test)
# V8 gives array blocks back to the pool on its own threads.
kelvo_threaded_test(base_BlockPool_test)

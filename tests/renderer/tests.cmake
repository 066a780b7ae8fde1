# The render flow's worker and its task run on two threads.
kelvo_threaded_test(renderer_render_flow_test)
kelvo_threaded_test(renderer_parallel_task_test)

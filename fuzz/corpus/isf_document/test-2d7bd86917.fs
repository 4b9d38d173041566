/*{"PERSISTENT_BUFFERS": 3}*/ void main() {}

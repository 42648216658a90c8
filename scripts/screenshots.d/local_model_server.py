#!/usr/bin/env python3
"""A stand-in for a llama.cpp server on 127.0.0.1, for the screenshots: GET /health, GET
/v1/models (one model) and POST /v1/chat/completions, which answers every prompt with one fixed
text. Prints the port it listens on, then serves until it is stopped.

    local_model_server.py <model name> <answer file>
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODEL = sys.argv[1]
with open(sys.argv[2], encoding="utf-8") as answer_file:
    ANSWER = answer_file.read().strip()


class Handler(BaseHTTPRequestHandler):
    def reply(self, document):
        body = json.dumps(document).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/health":
            self.reply({"status": "ok"})
        elif self.path == "/v1/models":
            self.reply({"object": "list", "data": [{"id": MODEL, "object": "model"}]})
        else:
            self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        if self.path != "/v1/chat/completions":
            self.send_error(404)
            return
        self.reply({
            "id": "chatcmpl-screenshots",
            "object": "chat.completion",
            "model": MODEL,
            "choices": [{"index": 0, "finish_reason": "stop",
                         "message": {"role": "assistant", "content": ANSWER}}],
            "usage": {"prompt_tokens": 42, "completion_tokens": 36, "total_tokens": 78},
        })

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
